// The module player in the page, against native modplay: a module chosen through "Play a module"
// plays with --info's length, title and sample names, its voices' lanes moving; a file that is no
// module gets modplay's message and the next one plays; Save as WAV gives the bytes of modplay
// --wav. In chromium also: on a phone by touch, a channel's lane (or its key) mutes it; every kept
// fuzz finding through the one-file page from disk. Required by suite.js, which gives the browser
// and the server.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { KnownDevices } = require('puppeteer-core');
const rig = require('./rig');

const nativeModplay = path.resolve(rig.root, process.env.KV_NATIVE_BUILD || 'build/web-native',
  'modplay');
const testData = path.resolve(rig.root, process.env.KV_TESTDATA || 'build/testdata');
const ShortModule = path.join(testData, '4ch-circuslinux-hiscreen.mod');  // 7.7 s
const findings = path.join(rig.root, 'tests', 'module', 'findings');

// What native modplay says of a file: its --info fields, or its message (without the program's
// and the file's names).
function modplayInfo(file) {
  const run = spawnSync(nativeModplay, ['--info', file], { encoding: 'utf8' });
  if (run.status !== 0) return { problem: run.stderr.trim().slice(`modplay: ${file}: `.length) };
  const field = (name) => run.stdout.match(new RegExp(`^${name}: *(.*)$`, 'm'))[1];
  const [, minutes, seconds] = field('Duration').match(/(\d+):(\d+\.\d+)/);
  const samples = [...run.stdout.matchAll(/^ {11}\s?\d+ {2}(.{22}) /gm)].map((m) => m[1].trimEnd());
  return { title: field('Title'), channels: Number(field('Channels')),
    length: Number(minutes) * 60 + Number(seconds), samples };
}

function modplayWav(file) {
  const out = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'kelvado-wav-')), 'song.wav');
  const run = spawnSync(nativeModplay, ['--wav', out, file], { encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`native modplay --wav failed: ${run.stderr}`);
  const bytes = fs.readFileSync(out);
  fs.rmSync(path.dirname(out), { recursive: true, force: true });
  return bytes;
}

const sha = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

// A 4-channel module whose only note is channel 1's, held for the whole pattern: a looped square
// wave after 32 bytes of silence. The card's idle voices read the first bytes of its memory at its
// lowest volume (-96 dB, not nothing): silent there, the card's output is 0 when channel 1 is.
function oneChannelModule() {
  const head = Buffer.alloc(1084);
  head.write('one channel', 0, 'latin1');
  const record = 20;  // sample 1's record
  head.write('square', record, 'latin1');
  head.writeUInt16BE(32, record + 22);  // length in words
  head[record + 25] = 64;               // volume
  head.writeUInt16BE(16, record + 26);  // loop start in words
  head.writeUInt16BE(16, record + 28);  // loop length in words
  for (let i = 1; i < 31; ++i) head.writeUInt16BE(1, 20 + 30 * i + 28);
  head[950] = 1;    // song length
  head[951] = 127;
  head.write('M.K.', 1080, 'latin1');
  const pattern = Buffer.alloc(64 * 4 * 4);
  pattern.set([0x01, 0xAC, 0x10, 0x00], 0);  // row 0, channel 1: sample 1, period 428 (C-2)
  const square = Array.from({ length: 32 }, (_, i) => (i < 16 ? 100 : 156));
  return Buffer.concat([head, pattern, Buffer.alloc(32), Buffer.from(square)]);
}

module.exports = function playerTests(browserName, suite) {
  const chromium = browserName === 'chromium';
  const player = (page) => page.evaluate(() => ({ ...window.kelvado.player,
    level: window.kelvado.level, audio: window.kelvado.audio,
    message: document.getElementById('player-message').textContent }));
  const waitForPlayer = (page, check, arg, timeout = 20000) =>
    page.waitForFunction(check, { timeout }, arg).then(() => player(page));

  // Files through "Play a module" (the first time) or "Add modules": chromium's file chooser;
  // firefox's input takes them directly.
  async function choose(page, button, files, tap = false) {
    if (!chromium) {
      await (await page.$('#module-files')).uploadFile(...files);
      return;
    }
    const [chooser] = await Promise.all([page.waitForFileChooser(),
      tap ? page.tap(button) : page.click(button)]);
    await chooser.accept(files);
  }

  function skipWithoutModules(t) {
    if (fs.existsSync(ShortModule)) return false;
    t.skip(`no ${path.relative(rig.root, ShortModule)} (scripts/fetch-test-modules fetches it)`);
    return true;
  }

  test(`${browserName}, the module player: a module chosen plays as modplay plays it; a WAV ` +
    'file gets modplay\'s message and the next module plays; Save as WAV gives modplay --wav\'s ' +
    'bytes', { timeout: 120000 }, async (t) => {
    if (skipWithoutModules(t)) return;
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'kelvado-player-'));
    const { page, errors } = await suite.open(suite.server().url);
    try {
      // A WAV file: a header and a second of silence.
      const wavFile = path.join(folder, 'voice.wav');
      const wav = Buffer.alloc(44 + 4000);
      wav.write('RIFF', 0, 'latin1');
      wav.writeUInt32LE(wav.length - 8, 4);
      wav.write('WAVEfmt ', 8, 'latin1');
      const second = path.join(folder, 'second.mod');
      fs.copyFileSync(ShortModule, second);
      fs.writeFileSync(wavFile, wav);
      const expected = modplayInfo(ShortModule);

      await page.waitForFunction(() => window.kelvado.state === 'question');
      assert.ok(await page.$eval('#play-module', (e) => e.checkVisibility()), 'Play a module');
      await suite.shot(page, 'desktop-player-picker');
      await choose(page, '#play-module', [ShortModule]);
      const from = await waitForPlayer(page, () => window.kelvado.player &&
        window.kelvado.player.state === 'playing');
      await page.keyboard.press('Shift');  // sound, where the browser needs a key for it
      const counted = await page.waitForFunction(() => window.kelvado.audio !== undefined &&
        window.kelvado.audio !== 'starting', { timeout: 10000 }).then(() => page.evaluate(() =>
        (window.kelvado.audio === 'running' ? 'framesPlayed' : 'framesProduced')));
      const on = await waitForPlayer(page, ([key, n]) => window.kelvado.player[key] > n + 24000,
        [counted, from[counted]]);
      assert.equal(on.state, 'playing');
      assert.equal(await page.evaluate(() => window.kelvado.state), 'player');
      assert.ok(Math.abs(on.length - expected.length) <= 0.01,
        `length ${on.length} s, modplay --info ${expected.length} s`);
      assert.equal(on.title, expected.title);
      assert.equal(on.channels, expected.channels);
      assert.ok(on.seconds > 0, 'the time goes on');
      assert.equal(await page.evaluate(() => navigator.mediaSession &&
        navigator.mediaSession.metadata.title), expected.title, 'the media session\'s title');
      const names = await page.$$eval('#player-samples li', (items) => items.map((e) => e.textContent));
      assert.deepEqual(names, expected.samples.filter((name) => name.trim()));
      // The voices move with the song: two moments, two pictures of the lanes.
      const voices = await page.$('#player-voices');
      const earlier = await voices.screenshot();
      await page.waitForFunction((s) => window.kelvado.player.seconds > s + 0.3, {}, on.seconds);
      assert.notDeepEqual(await voices.screenshot(), earlier, 'the lanes change');
      await suite.shot(page, 'desktop-player');

      // A WAV file and a module: modplay's message, then the module plays.
      await choose(page, '#player-add', [wavFile, second]);
      const next = await waitForPlayer(page, () => window.kelvado.player.file === 'second.mod' &&
        window.kelvado.player.state === 'playing');
      assert.equal(next.error, `voice.wav: ${modplayInfo(wavFile).problem}`);
      assert.match(next.error, /not a module modplay plays: a WAV file/);
      assert.equal(next.message, next.error);

      // Save as WAV: the file offered is modplay --wav's, named after the module.
      const download = path.join(folder, 'downloads');
      if (chromium) {
        const session = await suite.browser().browser.target().createCDPSession();
        await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: download });
      }
      await page.click('#player-save');
      await page.waitForSelector('#player-download', { timeout: 60000 });
      const offered = await page.$eval('#player-download', async (link) => {
        const bytes = new Uint8Array(await (await fetch(link.href)).arrayBuffer());
        let text = '';
        for (let i = 0; i < bytes.length; i += 0x8000)
          text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
        return { name: link.download, base64: btoa(text) };
      });
      const native = sha(modplayWav(second));
      assert.equal(offered.name, 'second.wav');
      assert.equal(sha(Buffer.from(offered.base64, 'base64')), native, 'the WAV offered');
      if (chromium) {
        const file = path.join(download, 'second.wav');
        for (const end = Date.now() + 10000; !fs.existsSync(file) && Date.now() < end;)
          await new Promise((resolve) => setTimeout(resolve, 50));
        assert.equal(sha(fs.readFileSync(file)), native, 'the WAV downloaded');
      }
      await suite.shot(page, 'desktop-player-download');
      assert.deepEqual(errors, []);
    } finally {
      await page.close();
      fs.rmSync(folder, { recursive: true, force: true });
    }
  });

  // What is heard needs sound, which headless firefox here has not: chromium only from here.
  if (!chromium) return;

  test('chromium, the module player on a phone, by touch: on a module where only channel 1 ' +
    'sounds, its lane (or key 1) mutes it, and the output falls silent; again, and it sounds; ' +
    'every control 44 px or more', { timeout: 120000 }, async () => {
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'kelvado-player-'));
    const { page, errors } = await suite.open(suite.server().url, KnownDevices['Pixel 5']);
    try {
      const file = path.join(folder, 'one-channel.mod');
      fs.writeFileSync(file, oneChannelModule());
      await page.waitForFunction(() => window.kelvado.state === 'question');
      await suite.shot(page, 'phone-player-picker');
      await choose(page, '#play-module', [file], true);
      await waitForPlayer(page, () => window.kelvado.player &&
        window.kelvado.player.state === 'playing');
      const press = (selector) => page.tap(selector);
      await press('#player-loop');  // the song repeats, so the note goes on
      await page.waitForFunction(() => window.kelvado.audio === 'running', { timeout: 10000 });
      const lane = '#player-voices button.lane';  // channel 1's
      const heard = () => waitForPlayer(page, () => window.kelvado.level > 0);
      // Silent for a while: 20 reports of the output's level in a row.
      const silent = () => page.waitForFunction(() => new Promise((resolve) => {
        let quiet = 0;
        const check = () => {
          quiet = window.kelvado.level === 0 ? quiet + 1 : 0;
          if (quiet >= 20) resolve(true);
          else setTimeout(check, 25);
        };
        check();
      }), { timeout: 10000 });
      await heard();
      await press(lane);
      await waitForPlayer(page, () => window.kelvado.player.muted === 1);
      await silent();
      await suite.shot(page, 'phone-player-muted');
      await press(lane);
      await waitForPlayer(page, () => window.kelvado.player.muted === 0);
      await heard();
      await page.keyboard.press('1');
      await waitForPlayer(page, () => window.kelvado.player.muted === 1);
      await silent();
      await page.keyboard.press('1');
      await waitForPlayer(page, () => window.kelvado.player.muted === 0);
      await heard();
      const small = await page.$$eval('#player button, #player input', (all) => all
        .filter((e) => e.checkVisibility())
        .map((e) => ({ what: e.textContent || e.id, box: e.getBoundingClientRect() }))
        .filter(({ box }) => box.height < 44 || box.width < 44)
        .map(({ what, box }) => `${what} ${box.width}x${box.height}`));
      assert.deepEqual(small, [], 'every control is at least 44 px square');
      await suite.shot(page, 'phone-player');
      await press('#player-save');
      await page.waitForSelector('#player-download', { timeout: 30000 });
      await suite.shot(page, 'phone-player-download');
      assert.deepEqual(errors, []);
    } finally {
      await page.close();
      fs.rmSync(folder, { recursive: true, force: true });
    }
  });

  test('chromium, offline after a first visit: a module dropped on the end screen plays',
    { timeout: 120000 }, async (t) => {
      if (skipWithoutModules(t)) return;
      const own = await rig.serve();
      const { page, errors } = await suite.open(own.url);
      await page.waitForFunction(() => window.kelvado.state === 'question');
      await page.evaluate(() => navigator.serviceWorker.ready);
      own.server.closeAllConnections();
      await own.close();
      await page.goto(`${own.url}?keys=n&fast=1&frames=10`);
      await page.waitForFunction(() => window.kelvado.state === 'ended');
      assert.ok(await page.$eval('#play-module', (e) => e.checkVisibility()), 'Play a module');
      const bytes = fs.readFileSync(ShortModule).toString('base64');
      await page.evaluate((base64) => {
        const file = new File([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))], 'song.mod');
        const carried = new DataTransfer();
        carried.items.add(file);
        const drop = new DragEvent('drop', { dataTransfer: carried, bubbles: true, cancelable: true });
        document.querySelector('main').dispatchEvent(drop);
      }, bytes);
      await waitForPlayer(page, () => window.kelvado.player &&
        window.kelvado.player.state === 'playing' && window.kelvado.player.seconds > 0);
      assert.deepEqual(errors, []);
      await page.close();
    });

  test('chromium, the one-file page from disk: the player takes every kept fuzz finding without ' +
    'a hang or a crash, with modplay\'s message for each it refuses', { timeout: 120000 },
  async () => {
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'kelvado-findings-'));
    try {
      fs.copyFileSync(path.join(rig.pageDir, 'kelvado.html'), path.join(folder, 'kelvado.html'));
      const files = fs.readdirSync(findings).filter((name) => name.endsWith('.mod')).sort()
        .map((name) => path.join(findings, name));
      const { page, errors } = await suite.open(`file://${folder}/kelvado.html`);
      await page.waitForFunction(() => window.kelvado.state === 'question');
      await choose(page, '#play-module', files);
      // Each that plays is skipped with n once it plays; each refused goes on by itself.
      const last = path.basename(files.at(-1));
      for (;;) {
        const now = await waitForPlayer(page, () => window.kelvado.player &&
          ['playing', 'error'].includes(window.kelvado.player.state));
        if (now.file === last) break;
        if (now.state === 'playing') {
          await page.keyboard.press('n');
          await page.waitForFunction((file) => window.kelvado.player.file !== file, {}, now.file);
        }
      }
      const problems = await page.$$eval('#player-list li', (items) => items.map((item) => {
        const problem = item.querySelector('.problem');
        return problem ? problem.textContent : null;
      }));
      files.forEach((file, i) => {
        const native = modplayInfo(file).problem;
        const name = path.basename(file);
        assert.equal(problems[i], native ? `${name}: ${native}` : null, name);
      });
      assert.deepEqual(errors, []);
      await page.close();
    } finally {
      fs.rmSync(folder, { recursive: true, force: true });
    }
  });
};
