// The page's server (make serve, and the browser tests): precompressed files go out gzipped to
// browsers that take gzip, the rest as they are, and nothing outside the folder.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const { listen } = require('../tools/serve');

test('serve: .gz beside a file is sent compressed when asked for; types, 404 and the folder\'s ' +
  'bounds', async () => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'kelvado-serve-'));
  const page = '<!doctype html><title>x</title>'.repeat(50);
  fs.writeFileSync(path.join(folder, 'index.html'), page);
  fs.writeFileSync(path.join(folder, 'index.html.gz'), zlib.gzipSync(page));
  fs.writeFileSync(path.join(folder, 'a.wasm'), Buffer.from([0, 0x61, 0x73, 0x6D]));
  const server = await listen(folder);
  try {
    const get = (name, headers = {}) => fetch(server.url + name, { headers });
    const cases = [
      { name: '', encoding: 'gzip', type: 'text/html; charset=utf-8', accept: 'gzip, br' },
      { name: 'index.html', encoding: null, type: 'text/html; charset=utf-8', accept: 'identity' },
      { name: 'a.wasm', encoding: null, type: 'application/wasm', accept: 'gzip' },
    ];
    for (const c of cases) {
      // fetch takes gzip itself and says so; undici sends the header as given.
      const response = await get(c.name, { 'Accept-Encoding': c.accept });
      assert.equal(response.status, 200, c.name);
      assert.equal(response.headers.get('content-encoding'), c.encoding, c.name);
      assert.equal(response.headers.get('content-type'), c.type, c.name);
      if (c.type.startsWith('text/html')) assert.equal(await response.text(), page);
      else await response.arrayBuffer();
    }
    for (const name of ['missing.js', '..%2F..%2Fetc%2Fpasswd', '%E0%A4%A']) {
      const response = await get(name);
      assert.ok([400, 404].includes(response.status), `${name}: ${response.status}`);
      await response.arrayBuffer();
    }
  } finally {
    await server.close();
    fs.rmSync(folder, { recursive: true, force: true });
  }
});
