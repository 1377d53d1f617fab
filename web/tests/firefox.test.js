require('./suite')('firefox');
