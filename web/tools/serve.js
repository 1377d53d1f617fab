// A static server for the page's folder on 127.0.0.1: `make serve`, and the browser tests.
// A file with a FILE.gz beside it goes out gzipped to browsers that take gzip; everything is
// revalidated (Last-Modified), or never kept with { store: false }.
// Usage: node web/tools/serve.js [FOLDER [PORT]] (build/web and 8080 by default)
'use strict';

const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');

const Types = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.wasm': 'application/wasm', '.data': 'application/octet-stream', '.png': 'image/png',
  '.webmanifest': 'application/manifest+json', '.json': 'application/json',
};

function createServer(folder, { store = true } = {}) {
  const root = path.resolve(folder);
  return http.createServer((request, response) => {
    if (request.method !== 'GET' && request.method !== 'HEAD') {
      response.writeHead(405, { Allow: 'GET, HEAD' }).end();
      return;
    }
    let name;
    try {
      name = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    } catch {
      response.writeHead(400).end();
      return;
    }
    const file = path.join(root, name.endsWith('/') ? name + 'index.html' : name);
    let stat;
    try {
      stat = file.startsWith(root + path.sep) ? fs.statSync(file) : null;
    } catch {
      stat = null;
    }
    if (!stat || !stat.isFile()) {
      response.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found\n');
      return;
    }
    const headers = {
      'Content-Type': Types[path.extname(file)] || 'application/octet-stream',
      'Cache-Control': store ? 'no-cache' : 'no-store',
      'Last-Modified': stat.mtime.toUTCString(),
      Vary: 'Accept-Encoding',
    };
    if (store && request.headers['if-modified-since'] &&
        Math.floor(stat.mtimeMs / 1000) <= Date.parse(request.headers['if-modified-since']) / 1000) {
      response.writeHead(304, headers).end();
      return;
    }
    let sent = file;
    if (/\bgzip\b/.test(request.headers['accept-encoding'] || '') && fs.existsSync(file + '.gz')) {
      sent = file + '.gz';
      headers['Content-Encoding'] = 'gzip';
    }
    headers['Content-Length'] = fs.statSync(sent).size;
    response.writeHead(200, headers);
    if (request.method === 'HEAD') response.end();
    else fs.createReadStream(sent).pipe(response);
  });
}

// Listens on 127.0.0.1 (port 0: a free one); resolves to the address and a close function.
function listen(folder, port = 0, options = {}) {
  const server = createServer(folder, options);
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve({
      url: `http://127.0.0.1:${server.address().port}/`,
      close: () => new Promise((done) => server.close(done)),
      server,
    }));
  });
}

module.exports = { createServer, listen };

if (require.main === module) {
  const folder = process.argv[2] || path.join(__dirname, '..', '..', 'build', 'web');
  const port = Number(process.argv[3] || 8080);
  if (!fs.existsSync(path.join(folder, 'index.html'))) {
    console.error(`serve: no page in ${folder} (make web builds it)`);
    process.exit(1);
  }
  listen(folder, port).then(({ url }) => {
    console.log(`Serving ${folder} at ${url} (Ctrl-C stops)`);
  }, (error) => {
    console.error(`serve: ${error.message}`);
    process.exit(1);
  });
}
