// What the browser tests share: the page's folder served on 127.0.0.1, Debian's chromium driven
// through puppeteer-core, and the native program's run to compare with (frames as indexed PNGs
// and the terminal text).
'use strict';

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const puppeteer = require('puppeteer-core');

const root = path.resolve(__dirname, '..', '..');
const pageDir = path.resolve(root, process.env.KV_WEB_DIR || 'build/web');
const nativeKelvado = process.env.KV_NATIVE_KELVADO ||
  path.join(root, process.env.KV_NATIVE_BUILD || 'build/web-native', 'kelvado');
const chromium = process.env.KV_CHROMIUM || '/usr/bin/chromium';

const MimeTypes = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.wasm': 'application/wasm',
  '.data': 'application/octet-stream',
};

// A static server for build/web on 127.0.0.1 at a free port.
async function serve() {
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    const file = path.join(pageDir, name === '/' ? 'index.html' : name);
    if (!file.startsWith(pageDir + path.sep) || !fs.existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, {
      'Content-Type': MimeTypes[path.extname(file)] || 'application/octet-stream',
      'Cache-Control': 'no-store',
    });
    fs.createReadStream(file).pipe(response);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}/`, close: () => server.close() };
}

// Debian's chromium, headless, with a fresh profile that is removed on close.
async function launch() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'kelvado-chromium-'));
  const browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    userDataDir: profile,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  return {
    browser,
    async close() {
      await browser.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// A new tab that records console errors and uncaught exceptions.
async function openPage(browser, url) {
  const page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 900 });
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
  const bytes = fs.readFileSync(file);
  let width = 0, height = 0, palette = null;
  const idat = [];
  for (let at = 8; at < bytes.length;) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString('latin1', at + 4, at + 8);
    const data = bytes.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      if (data[8] !== 8 || data[9] !== 3 || data[12] !== 0) throw new Error(`${file}: not 8-bit indexed`);
    } else if (type === 'PLTE') {
      palette = data;
    } else if (type === 'IDAT') {
      idat.push(data);
    }
    at += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const rows = Buffer.alloc(width * height);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (width + 1)];
    const line = raw.subarray(y * (width + 1) + 1, (y + 1) * (width + 1));
    for (let x = 0; x < width; ++x) {
      const a = x > 0 ? rows[y * width + x - 1] : 0;
      const b = y > 0 ? rows[(y - 1) * width + x] : 0;
      const c = x > 0 && y > 0 ? rows[(y - 1) * width + x - 1] : 0;
      const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
      const predicted = [0, a, b, (a + b) >> 1, pa <= pb && pa <= pc ? a : pb <= pc ? b : c][filter];
      rows[y * width + x] = (line[x] + predicted) & 0xFF;
    }
  }
  const rgba = Buffer.alloc(width * height * 4);
  for (let i = 0; i < width * height; ++i) {
    palette.copy(rgba, i * 4, rows[i] * 3, rows[i] * 3 + 3);
    rgba[i * 4 + 3] = 255;
  }
  return { width, height, rgba };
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
  root, serve, launch, openPage, runNative, readIndexedPng, pageFrame, compareImages, pageText,
  plainText,
};
