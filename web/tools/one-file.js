// Writes the one-file page, kelvado.html, from the page's folder (build/web): index.html with
// its scripts and poster, the worker's scripts (kelvado-wasm.js and machine-worker.js, as the
// text of a <script type="text/plain"> the page makes the worker from), the worklet and the
// program's .wasm and .data inside (those two gzipped, as base64), and the module player's files
// (as text, its .wasm gzipped as base64), so it plays opened from disk,
// a USB stick or a mail attachment. The folder's extras (manifest, service worker) are left out:
// a file has no use for them.
// Usage: node web/tools/one-file.js FOLDER
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');

const dir = process.argv[2];
if (!dir) {
  console.error('usage: node web/tools/one-file.js FOLDER');
  process.exit(2);
}
const read = (name) => fs.readFileSync(path.join(dir, name));

// Script text goes inside <script> elements: it must not close them early.
function inline(name) {
  const text = read(name).toString('utf8');
  if (/<\/script|<!--/i.test(text)) throw new Error(`${name} holds </script or <!--`);
  return text;
}

const files = {
  'kelvado-wasm.wasm': zlib.gzipSync(read('kelvado-wasm.wasm'), { level: 9 }).toString('base64'),
  'kelvado-wasm.data': zlib.gzipSync(read('kelvado-wasm.data'), { level: 9 }).toString('base64'),
  'audio-worklet.js': read('audio-worklet.js').toString('utf8'),
  // The module player, loaded by page.js when it is first used: its scripts as text, its
  // worker's scripts as one text, its program gzipped.
  'player.js': read('player.js').toString('utf8'),
  'player-worker': `${read('modplay-wasm.js')}\n${read('player-worker.js')}`,
  'modplay-wasm.wasm': zlib.gzipSync(read('modplay-wasm.wasm'), { level: 9 }).toString('base64'),
};
const icon = `data:image/png;base64,${read('icon-32.png').toString('base64')}`;
const poster = `data:image/png;base64,${read('poster.png').toString('base64')}`;
let html = read('index.html').toString('utf8');
const replace = (from, to) => {
  if (!html.includes(from)) throw new Error(`index.html has no ${from}`);
  html = html.replace(from, () => to);
};
replace('<link rel="manifest" href="manifest.webmanifest">\n', '');
replace('<link rel="apple-touch-icon" href="icon-180.png">\n', '');
replace('href="icon-32.png"', `href="${icon}"`);
replace('url("poster.png")', `url("${poster}")`);
// The scripts go at the end of the body: inline, they cannot be deferred.
replace('<script src="voice-view.js" defer></script>\n', '');
replace('<script src="page.js" defer></script>\n', '');
replace('</body>',
  `<script type="text/plain" id="kelvado-worker">${inline('kelvado-wasm.js')}\n` +
  `${inline('machine-worker.js')}</script>\n` +
  `<script>window.kelvadoFiles = ${JSON.stringify(files).replace(/</g, '\\u003c')};</script>\n` +
  `<script>${inline('voice-view.js')}</script>\n` +
  `<script>${inline('page.js')}</script>\n</body>`);

const out = path.join(dir, 'kelvado.html');
fs.writeFileSync(out + '.tmp', html);
fs.renameSync(out + '.tmp', out);
