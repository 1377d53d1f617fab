require('./suite')('chromium');
