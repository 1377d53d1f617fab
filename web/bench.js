// Figures of the page in headless chromium, as medians: time from navigation to the first
// question, the program's mean time per frame in real time, and the size of what a visit loads,
// gzipped, beside the one-file page's. Also
// screenshots of the show and the end screen in build/web-shots/ (bench-show.png, bench-end.png).
// Usage: node bench.js [URL]   (without a URL, build/web is served on 127.0.0.1)
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');
const rig = require('./tests/rig');

const Loads = 7;
const median = (values) => values.slice().sort((a, b) => a - b)[values.length >> 1];

async function main() {
  const server = process.argv[2] ? null : await rig.serve();
  const url = process.argv[2] || server.url;
  const chromium = await rig.launch('chromium');
  const shots = path.join(rig.root, 'build', 'web-shots');
  fs.mkdirSync(shots, { recursive: true });
  try {
    const firstQuestion = [];
    for (let i = 0; i < Loads; ++i) {
      const { page } = await rig.openPage(chromium.browser, url);
      await page.waitForFunction(() => window.kelvado.firstQuestionMs !== null);
      firstQuestion.push(await page.evaluate(() => window.kelvado.firstQuestionMs));
      await page.close();
    }
    const { page, errors } = await rig.openPage(chromium.browser, url);
    await page.waitForFunction(() => window.kelvado.state === 'question');
    await page.keyboard.press('y');
    await page.keyboard.press('2');
    await new Promise((resolve) => setTimeout(resolve, 12000));
    const show = await page.evaluate(() => ({ ...window.kelvado }));
    await page.screenshot({ path: path.join(shots, 'bench-show.png') });
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => window.kelvado.state === 'ended');
    await page.screenshot({ path: path.join(shots, 'bench-end.png') });

    const dir = path.join(rig.root, 'build', 'web');
    let raw = 0, packed = 0;
    for (const name of ['index.html', 'page.js', 'audio-worklet.js', 'kelvado-wasm.js',
      'kelvado-wasm.wasm', 'kelvado-wasm.data']) {
      const bytes = fs.readFileSync(path.join(dir, name));
      raw += bytes.length;
      packed += zlib.gzipSync(bytes, { level: 9 }).length;
    }
    const oneFile = fs.statSync(path.join(dir, 'kelvado.html')).size;
    console.log(`first question: median ${median(firstQuestion).toFixed(0)} ms over ${Loads} loads ` +
      `(${firstQuestion.map((ms) => ms.toFixed(0)).join(', ')})`);
    console.log(`program time per frame: mean ${show.wasmFrameMs.toFixed(2)} ms ` +
      `(${show.framesDrawn} frames, ${show.underruns} underruns)`);
    console.log(`a visit loads ${(raw / 1024).toFixed(0)} KB, ${(packed / 1024).toFixed(0)} KB ` +
      `gzipped; kelvado.html ${(oneFile / 1024).toFixed(0)} KB`);
    console.log(`screenshots: ${path.join(shots, 'bench-show.png')}, ${path.join(shots, 'bench-end.png')}`);
    if (errors.length) console.log('console errors:', errors);
  } finally {
    await chromium.close();
    if (server) server.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
