// What the browser tests share: the page's folder served on 127.0.0.1, Debian's chromium or
// firefox-esr driven through puppeteer-core (chromium over CDP, firefox over WebDriver BiDi), and
// the native program's run to compare with (frames as indexed PNGs and the terminal text).
'use strict';

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const puppeteer = require('puppeteer-core');
const png = require('../tools/png');
const serving = require('../tools/serve');

const root = path.resolve(__dirname, '..', '..');
const pageDir = path.resolve(root, process.env.KV_WEB_DIR || 'build/web');
const nativeKelvado = process.env.KV_NATIVE_KELVADO ||
  path.resolve(root, process.env.KV_NATIVE_BUILD || 'build/web-native', 'kelvado');
const Browsers = {
  chromium: process.env.KV_CHROMIUM || '/usr/bin/chromium',
  firefox: process.env.KV_FIREFOX || '/usr/bin/firefox-esr',
};
// A name that is not this machine's to chromium's eyes, so not a secure context: plain http.
const PlainHost = 'kelvado.test';

// The page's folder (or `folder`) on 127.0.0.1 at a free port (or `port`), never cached by the
// browser.
function serve(port = 0, folder = pageDir) {
  return serving.listen(folder, port, { store: false });
}

// Debian's chromium or firefox-esr, headless, with a fresh profile that is removed on close.
async function launch(name) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), `kelvado-${name}-`));
  const options = { executablePath: Browsers[name], headless: true, userDataDir: profile };
  if (name === 'firefox') {
    options.browser = 'firefox';
    options.extraPrefsFirefox = { 'media.autoplay.blocking_policy': 0 };
  } else {
    options.args = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      `--host-resolver-rules=MAP ${PlainHost} 127.0.0.1`];
  }
  const browser = await puppeteer.launch(options);
  return {
    name,
    browser,
    async close() {
      await browser.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// A new tab that records console errors and uncaught exceptions. `device` is a viewport (a
// desktop's by default) or a puppeteer device to emulate; `script` runs in the page before its
// own scripts.
async function openPage(browser, url, device = { viewport: { width: 1280, height: 900 } }, script) {
  const page = await browser.newPage();
  if (script) await page.evaluateOnNewDocument(script);
  if (device.userAgent) await page.emulate(device);
  else await page.setViewport(device.viewport);
  const errors = [];
  page.on('console', (message) => {
    if (message.type() === 'error') errors.push(message.text());
  });
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.goto(url);
  return { page, errors };
}

// The native program, headless: `keys` on standard input, Esc after `frames`, every frame
// captured. Returns the capture folder and what it printed (the questions, then the end screen).
function runNative(keys, frames) {
  if (!fs.existsSync(nativeKelvado)) throw new Error(`no native build at ${nativeKelvado}`);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kelvado-capture-'));
  const run = spawnSync(nativeKelvado,
    ['--headless', '--frames', String(frames), '--capture', dir],
    { cwd: root, input: keys, encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`native kelvado failed: ${run.stderr}`);
  return { dir, stdout: run.stdout, frame: (n) => path.join(dir, `frame-${String(n).padStart(6, '0')}.png`) };
}

// An 8-bit indexed PNG as RGBA (alpha 255), the way the native capture writes them.
function readIndexedPng(file) {
  const image = png.readIndexed(file);
  return { width: image.width, height: image.height, rgba: png.indexedToRgba(image) };
}

// The 320x200 frame the page shows, as RGBA, with the number of the frame it shows.
async function pageFrame(page) {
  const { frame, pixels } = await page.evaluate(() => {
    const canvas = document.getElementById('frame');
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let text = '';
    for (let i = 0; i < data.length; i += 0x8000)
      text += String.fromCharCode.apply(null, data.subarray(i, i + 0x8000));
    return { frame: window.kelvado.frameShown, pixels: btoa(text) };
  });
  return { frame, rgba: Buffer.from(pixels, 'base64') };
}

// Pixels that differ between two RGBA images of the same size, and the first one.
function compareImages(actual, expected, width) {
  let differing = 0, first = null;
  for (let i = 0; i < expected.length; i += 4) {
    if (actual.readUInt32BE(i) !== expected.readUInt32BE(i)) {
      if (first === null) first = { x: (i / 4) % width, y: Math.floor(i / 4 / width) };
      ++differing;
    }
  }
  return { differing, first };
}

// Everything the page showed as text: the terminal's questions, then the end screen's rows.
async function pageText(page) {
  return page.evaluate(() => {
    const rows = document.getElementById('endscreen').textContent.split('\n').slice(0, -1);
    return document.getElementById('terminal').textContent +
      rows.map((row) => row + '\n').join('');
  });
}

// Text as a terminal shows it: no carriage returns, no spaces at the ends of lines.
function plainText(text) {
  return text.replace(/\r/g, '').split('\n').map((line) => line.trimEnd()).join('\n');
}

module.exports = {
  root, pageDir, PlainHost, serve, launch, openPage, runNative, readIndexedPng, pageFrame, compareImages, pageText,
  plainText,
};
