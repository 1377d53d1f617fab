// The page in a headless browser, compared with the native program's headless run: the same
// frames pixel for pixel, the same text, the sound's pace and the end; the buttons, keys, pause
// and mute. In chromium also: a phone answered by touch, what a screen reader gets, plain http,
// the one-file page from disk and the page offline. Screenshots of each state go to
// build/web-shots/.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { KnownDevices } = require('puppeteer-core');
const rig = require('./rig');

const shots = path.join(rig.root, 'build', 'web-shots');
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const Phone = KnownDevices['Pixel 5'];
const PhoneLandscape = KnownDevices['Pixel 5 landscape'];

// The ten pages of the invitation as the page's live region gives them: non-empty lines.
function invitationPages() {
  const pages = [];
  for (const line of fs.readFileSync(path.join(rig.root, 'assets/pages.txt'), 'utf8').split('\n')) {
    if (line.startsWith('%% page')) pages.push([]);
    else if (!line.startsWith('%%') && pages.length && line.trim()) pages.at(-1).push(line.trim());
  }
  return pages.map((lines) => lines.join('\n'));
}

module.exports = function suite(browserName) {
  const chromium = browserName === 'chromium';
  let server, browser, withCard, withoutCard;
  // Whether this browser starts sound here: headless firefox on a machine without a sound device
  // never does. Found out by the first real-time test.
  let soundStarts = null;

  before(async () => {
    withCard = rig.runNative('y2', 1000);  // the real-time checks may run past frame 700
    withoutCard = rig.runNative('n', 300);
    server = await rig.serve();
    browser = await rig.launch(browserName);
    fs.mkdirSync(shots, { recursive: true });
  });

  after(async () => {
    if (browser) await browser.close();
    if (server) await server.close();
    for (const run of [withCard, withoutCard]) if (run) fs.rmSync(run.dir, { recursive: true, force: true });
  });

  const open = (url, device, script) => rig.openPage(browser.browser, url, device, script);
  const shot = (page, name) => page.screenshot({ path: path.join(shots, `${browserName}-${name}.png`) });

  function status(page) {
    return page.evaluate(() => ({ ...window.kelvado, wasmFrameMs: window.kelvado.wasmFrameMs,
      now: performance.now(), notice: document.getElementById('notice').textContent }));
  }

  // Waits until the status passes `check` (a function of the status object, run in the page).
  async function waitForStatus(page, check, arg, timeout = 30000) {
    await page.waitForFunction(check, { timeout }, arg);
    return status(page);
  }

  async function waitForState(page, state, timeout = 60000) {
    await page.waitForFunction((s) => ['failed', s].includes(window.kelvado.state), { timeout }, state);
    const now = await status(page);
    assert.equal(now.state, state, `the page failed: ${now.error}`);
    return now;
  }

  // Waits until `expression` is true in the page, read without a user gesture.
  async function waitQuietly(page, expression) {
    if (!chromium) return page.waitForFunction(expression, { timeout: 30000 });
    const session = await page.createCDPSession();
    for (const end = Date.now() + 30000; Date.now() < end; await sleep(50)) {
      const { result } = await session.send('Runtime.evaluate', { expression, returnByValue: true });
      if (result.value === true) return session.detach();
    }
    throw new Error(`waited 30 s for ${expression}`);
  }

  // Sound after the first key: running, or (where the browser cannot start it) the reason on the
  // page. Returns whether sound runs.
  async function soundAfterKey(page) {
    await page.waitForFunction(() => ['running', 'unavailable'].includes(window.kelvado.audio),
      { timeout: 10000 });
    const now = await status(page);
    if (now.audio === 'unavailable') {
      assert.match(now.notice, /^No sound: .*The show runs without it\.$/);
      if (chromium) assert.fail(`chromium started no sound: ${now.soundProblem}`);
    }
    soundStarts = now.audio === 'running';
    return soundStarts;
  }

  function skipWithoutSound(t) {
    if (soundStarts === false) {
      t.skip(`${browserName} starts no sound output on this machine (no sound device): ` +
        'what is heard is not checked');
      return true;
    }
    return false;
  }

  // Over `ms` of the show, the picture's machine time against that of the sound heard, every
  // 100 ms: the largest gap, in seconds (null where no sound was heard).
  async function pictureAgainstSound(page, ms) {
    let widest = null;
    for (const end = Date.now() + ms; Date.now() < end;) {
      const { pictureTime, soundTime } = await page.evaluate(() => window.kelvado);
      if (soundTime !== null && pictureTime !== null) {
        const gap = pictureTime - soundTime;
        if (widest === null || Math.abs(gap) > Math.abs(widest)) widest = gap;
      }
      await sleep(100);
    }
    return widest;
  }

  // The canvas shows the native run's frame of the same number, pixel for pixel.
  async function assertFrameMatches(page, run, frame) {
    const shown = await rig.pageFrame(page);
    const number = frame || shown.frame;
    assert.ok(number > 0, 'the page shows a frame of the show');
    const expected = rig.readIndexedPng(run.frame(number));
    const { differing, first } = rig.compareImages(shown.rgba, expected.rgba, expected.width);
    assert.equal(differing, 0, `frame ${number}: ${differing} pixels differ, the first at ` +
      `${first && `${first.x},${first.y}`}`);
  }

  async function assertEndScreen(page, run) {
    const end = await waitForState(page, 'ended');
    assert.equal(end.exitCode, 0);
    assert.ok(await page.$eval('#endscreen', (e) => e.checkVisibility()), 'the end screen is shown');
    assert.equal(rig.plainText(await rig.pageText(page)), rig.plainText(run.stdout));
  }

  // Fast runs end at the frame limit: the last frame, the frame count and the sound produced are
  // the native run's (48000 / 70 audio frames per frame, the remainder carried).
  const fastRuns = [
    { keys: 'y2', frames: 700, audioFrames: 480000, native: () => withCard },
    { keys: 'n', frames: 300, audioFrames: 205714, native: () => withoutCard },  // ends on a hold
  ];
  for (const run of fastRuns) {
    test(`${browserName}, fast, keys ${run.keys}: frame ${run.frames} and its sound as the ` +
      'native headless run', { timeout: 120000 }, async (t) => {
      const { page, errors } = await open(`${server.url}?keys=${run.keys}&fast=1&frames=${run.frames}`);
      const end = await waitForState(page, 'ended');
      assert.equal(end.framesDrawn, run.frames);
      assert.equal(end.frameShown, run.frames);
      assert.equal(end.audioFramesProduced, run.audioFrames);
      await assertFrameMatches(page, run.native(), run.frames);
      assert.equal(rig.plainText(await rig.pageText(page)), rig.plainText(run.native().stdout));
      assert.deepEqual(errors, []);
      t.diagnostic(`${run.frames} frames in ${(end.now - end.firstQuestionMs).toFixed(0)} ms`);
      await page.close();
    });
  }

  test(`${browserName}, real time, answered with keys: the show at 70 frames a second with ` +
    'its sound (or its clock, where the browser starts no sound), Esc ends it',
  { timeout: 120000 }, async (t) => {
    const { page, errors } = await open(server.url);
    const asked = await waitForState(page, 'question');
    assert.ok(await page.$eval('#terminal', (e) => e.checkVisibility() &&
      e.textContent.startsWith('Do you have a gus? [Y/N]')), 'the first question is shown');
    await shot(page, 'desktop-question');
    await page.keyboard.press('y');
    await page.waitForFunction(() => window.kelvado.question === 'port');
    await shot(page, 'desktop-port');
    await page.keyboard.press('2');
    await waitForState(page, 'show');
    const sound = await soundAfterKey(page);
    // The pace over 3 s of the show, once it has run for 4 s.
    const from = await waitForStatus(page, () => window.kelvado.framesDrawn >= 280);
    const gap = await pictureAgainstSound(page, 3000);
    const to = await status(page);
    const seconds = (to.now - from.now) / 1000;
    const framesPerSecond = (to.framesDrawn - from.framesDrawn) / seconds;
    const counted = sound ? 'audioFramesPlayed' : 'audioFramesProduced';
    const audioPerSecond = (to[counted] - from[counted]) / seconds;
    assert.ok(framesPerSecond >= 63 && framesPerSecond <= 77, `${framesPerSecond} frames a second`);
    assert.ok(Math.abs(audioPerSecond - 48000) <= 4800, `${audioPerSecond} audio frames a second`);
    if (sound) {
      assert.equal(to.underruns, 0);
      assert.ok(to.peak > 0, 'the music is heard');
      assert.ok(Math.abs(gap) <= 0.04, `the picture ${gap * 1000} ms from the sound heard`);
    }
    assert.ok(to.wasmFrameMs > 0, 'the program time per frame is measured');
    assert.ok(await page.$eval('#screen', (e) => e.checkVisibility()), 'the canvas is shown');
    await assertFrameMatches(page, withCard);
    await shot(page, 'desktop-show');
    t.diagnostic(`first question after ${asked.firstQuestionMs.toFixed(0)} ms; ` +
      `${framesPerSecond.toFixed(1)} frames and ${audioPerSecond.toFixed(0)} audio frames ` +
      `(${sound ? 'played' : 'produced, no sound output'}) a second; mean program time per ` +
      `frame ${to.wasmFrameMs.toFixed(3)} ms; peak ${to.peak}; picture to sound at most ` +
      `${gap === null ? '-' : (gap * 1000).toFixed(1)} ms`);
    await page.keyboard.press('Escape');
    await assertEndScreen(page, withCard);
    // Focus goes to Play again, and a screen reader is told the show has ended.
    assert.equal(await page.evaluate(() => document.activeElement.id), 'again');
    assert.match(await page.$eval('#announce', (e) => e.textContent), /show has ended/);
    await shot(page, 'desktop-end');
    assert.deepEqual(errors, []);
    await page.close();
  });

  test(`${browserName}: sound waits for a key; a background tab pauses the show and the music, ` +
    'both go on after', { timeout: 120000 }, async (t) => {
    if (skipWithoutSound(t)) return;
    const { page, errors } = await open(`${server.url}?keys=y2`);
    // No key has been pressed yet, so the browser has not allowed sound; the page says so. (Read
    // without the user gesture puppeteer's evaluate gives chromium, which would allow it.)
    await waitQuietly(page, `window.kelvado.state === 'show' && window.kelvado.audio === ` +
      `'blocked' && document.getElementById('notice').textContent.includes('not allowed sound')`);
    const before = await waitForStatus(page, () => window.kelvado.framesDrawn > 140);
    await page.keyboard.press('Shift');
    await page.waitForFunction(() => window.kelvado.soundTime !== null);
    // The music joins the show where it is, not from its start, and in step with it.
    const joined = await status(page);
    assert.ok(joined.soundTime > before.framesDrawn / 70 - 0.5,
      `the sound heard is the machine's ${joined.soundTime} s, the show was at frame ` +
      `${before.framesDrawn}`);
    const gap = await pictureAgainstSound(page, 1000);
    assert.ok(Math.abs(gap) <= 0.04, `the picture ${gap * 1000} ms from the sound heard`);
    const other = await browser.browser.newPage();
    await other.bringToFront();
    await page.waitForFunction(() => document.hidden && window.kelvado.audio === 'paused');
    const hidden = await waitForStatus(page, () => window.kelvado.held);
    await sleep(1500);
    const later = await status(page);
    assert.equal(later.framesDrawn, hidden.framesDrawn);
    assert.equal(later.audioFramesPlayed, hidden.audioFramesPlayed);
    await page.bringToFront();
    await other.close();
    // The show and the music go on: a second of each.
    const shown = await waitForStatus(page, (n) => window.kelvado.framesDrawn > n.frames + 70 &&
      window.kelvado.audioFramesPlayed > n.audio + 48000,
    { frames: later.framesDrawn, audio: later.audioFramesPlayed });
    assert.equal(shown.audio, 'running');
    assert.equal(shown.underruns, 0);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test(`${browserName}: keys of the page never answer; Tab and Enter answer with a button; ` +
    'Pause holds the show, Mute silences it, End ends it, Play again starts over',
  { timeout: 120000 }, async (t) => {
    const { page, errors } = await open(server.url);
    await waitForState(page, 'question');
    const asked = await page.$eval('#terminal', (e) => e.textContent);
    await page.keyboard.press('f');
    if (chromium) {
      await page.waitForFunction(() => document.fullscreenElement !== null &&
        document.getElementById('fullscreen').textContent === 'Leave full screen');
    } else {
      await sleep(300);
    }
    const after = await status(page);
    assert.equal(after.state, 'question');
    assert.equal(after.question, 'card');
    assert.equal(await page.$eval('#terminal', (e) => e.textContent), asked);
    assert.match(await page.$eval('#help', (e) => e.textContent), /y.*music/);
    // Tab reaches "With music" first; Enter presses it.
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'With music');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.kelvado.question === 'port');
    assert.equal(await page.$$eval('#port-buttons button', (b) => b.length), 8);
    await page.keyboard.press('2');
    await waitForState(page, 'show');
    const sound = await soundAfterKey(page);

    await page.click('#pause');
    // The sound output is held a moment after the click: its count is taken once it is.
    if (sound) await page.waitForFunction(() => window.kelvado.audio === 'paused');
    const paused = await waitForStatus(page, () => window.kelvado.held);
    assert.ok(await page.$eval('#paused-sign', (e) => e.checkVisibility()), 'the picture says Paused');
    await shot(page, 'desktop-paused');
    await sleep(1000);  // a second in which nothing may move
    const still = await status(page);
    assert.equal(still.framesDrawn, paused.framesDrawn, 'paused, no frame is drawn');
    assert.equal(still.audioFramesPlayed, paused.audioFramesPlayed, 'paused, no sound is played');
    await page.keyboard.press('p');
    await waitForStatus(page, (n) => window.kelvado.framesDrawn > n + 20, still.framesDrawn);

    if (sound) {
      await page.click('#mute');
      const muted = await waitForStatus(page, () => window.kelvado.muted &&
        window.kelvado.level === 0);
      let loudest = 0;
      for (let i = 0; i < 20; ++i) {
        await sleep(50);
        loudest = Math.max(loudest, (await status(page)).level);
      }
      assert.equal(loudest, 0, 'muted, nothing is heard');
      // Muted, the music goes on.
      await waitForStatus(page, (n) => window.kelvado.audioFramesPlayed > n + 24000,
        muted.audioFramesPlayed);
      await page.keyboard.press('m');
      await page.waitForFunction(() => window.kelvado.level > 0, { timeout: 5000 });
    } else {
      t.diagnostic(`${browserName} starts no sound output here: Mute is not checked`);
    }
    await page.click('#end');
    await assertEndScreen(page, withCard);
    await page.click('#again');
    await page.waitForFunction(() => window.kelvado && window.kelvado.state === 'question');
    assert.equal(await page.evaluate(() => location.search), '');
    assert.deepEqual(errors, []);
    await page.close();
  });

  test(`${browserName}: answered with Space, a silent show that says why and offers music, ` +
    'without Mute or Volume; Esc leads to the end screen', { timeout: 120000 }, async () => {
      const { page, errors } = await open(server.url);
      await waitForState(page, 'question');
      await page.keyboard.press(' ');
      await waitForState(page, 'show');
      const silent = await status(page);
      assert.equal(silent.notice, 'No music: you answered N');
      assert.equal(await page.evaluate(() => document.activeElement.textContent), 'With music');
      assert.ok(!(await page.$eval('#mute', (e) => e.checkVisibility())), 'no Mute');
      assert.ok(!(await page.$eval('#volume', (e) => e.checkVisibility())), 'no Volume');
      await shot(page, 'desktop-no-music');
      await page.waitForFunction(() => window.kelvado.framesDrawn >= 140);
      await assertFrameMatches(page, withoutCard);
      assert.equal((await status(page)).peak, 0);
      await page.keyboard.press('Escape');
      await assertEndScreen(page, withoutCard);
      // With music starts again, answering y: the port question is the visitor's.
      await page.click('#again-with-music');
      await page.waitForFunction(() => window.kelvado && window.kelvado.question === 'port');
      assert.equal(await page.evaluate(() => document.activeElement.textContent), '220h (the card)');
      assert.deepEqual(errors, []);
      await page.close();
    });

  test(`${browserName}: a bad address parameter is reported on the page`, async () => {
    const { page } = await open(`${server.url}?frames=ten`);
    await page.waitForFunction(() => window.kelvado.state !== 'loading');
    const failed = await status(page);
    assert.equal(failed.state, 'failed');
    assert.match(failed.error, /frames needs a positive whole number, not 'ten'/);
    assert.match(await page.$eval('#loading', (e) => e.checkVisibility() && e.textContent),
      /Frames needs/);
    assert.equal(await page.$eval('#again', (e) => e.checkVisibility() && e.textContent), 'Try again');
    await page.close();
  });

  require('./card-view.test-part')(browserName, { url: () => server.url, native: () => withCard,
    phone: Phone, open, shot, status, waitForState, waitForStatus, assertFrameMatches });
  require('./player.test-part')(browserName, { server: () => server, browser: () => browser, open, shot });

  if (!chromium) return;

  // Every control shown is at least 44 px square, where a finger can hit it.
  async function assertTargets(page) {
    const small = await page.$$eval('button, input', (all) => all.filter((e) => e.checkVisibility())
      .map((e) => ({ what: e.textContent || e.id, box: e.getBoundingClientRect() }))
      .filter(({ box }) => box.width < 44 || box.height < 44)
      .map(({ what, box }) => `${what} ${box.width}x${box.height}`));
    assert.deepEqual(small, []);
  }

  test('chromium, a phone without the Fullscreen API: answered by touch with the buttons, the ' +
    'show with sound, ended with End; portrait and landscape', { timeout: 120000 }, async () => {
    const { page, errors } = await open(server.url, Phone, () => {
      delete Element.prototype.requestFullscreen;
      delete Element.prototype.webkitRequestFullscreen;
      delete Document.prototype.fullscreenEnabled;
      delete Document.prototype.webkitFullscreenEnabled;
    });
    await waitForState(page, 'question');
    assert.ok(await page.$eval('#fullscreen', (e) => e.hidden), 'no full-screen button');
    // The first screen: a heading, the question's text at 12 px or more, help for touch.
    assert.equal(await page.$eval('h1', (e) => e.checkVisibility() && e.textContent), 'Kelvado');
    assert.ok(await page.$eval('#poster', (e) => e.checkVisibility()), 'the poster');
    const textPx = await page.$eval('#terminal', (e) => parseFloat(getComputedStyle(e).fontSize));
    assert.ok(textPx >= 12, `the terminal's text is ${textPx} px`);
    assert.doesNotMatch(await page.$eval('#help', (e) => e.checkVisibility() && e.textContent), /\by\b|key/);
    await assertTargets(page);
    await shot(page, 'phone-question');
    await page.tap('#card-buttons button[data-key="y"]');
    await page.waitForFunction(() => window.kelvado.question === 'port');
    await shot(page, 'phone-port');
    const card = await page.$('#port-buttons button.card');
    assert.match(await card.evaluate((b) => b.textContent), /220h/);
    await card.tap();
    await waitForState(page, 'show');
    await page.waitForFunction(() => window.kelvado.audio === 'running' &&
      window.kelvado.audioFramesPlayed > 0, { timeout: 10000 });
    // The picture fills the width in portrait and the height in landscape, the controls on one
    // line each.
    const box = await page.$eval('#stage', (e) => e.getBoundingClientRect().toJSON());
    assert.equal(Math.round(box.width), Phone.viewport.width);
    await waitForStatus(page, () => window.kelvado.framesDrawn > 70);
    await shot(page, 'phone-show');
    await page.emulate(PhoneLandscape);
    await page.waitForFunction((w) => innerWidth === w, {}, PhoneLandscape.viewport.width);
    const wide = await page.$eval('#stage', (e) => e.getBoundingClientRect().toJSON());
    assert.equal(Math.round(wide.height), PhoneLandscape.viewport.height);
    for (const height of await page.$$eval('#show-buttons button', (b) => b.map((e) => e.offsetHeight)))
      assert.ok(height < 50, `a button ${height} px high (its text wrapped)`);
    assert.ok(await page.$eval('#help', (e) => e.checkVisibility()), 'the help line is shown');
    await assertTargets(page);
    await shot(page, 'phone-landscape-show');
    await page.tap('#end');
    await assertEndScreen(page, withCard);
    await shot(page, 'phone-landscape-end');
    await page.emulate(Phone);
    await page.waitForFunction((w) => innerWidth === w, {}, Phone.viewport.width);
    await shot(page, 'phone-end');
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('chromium: a screen reader gets the page of the invitation on screen, the questions, ' +
    'and the end screen without its frame', { timeout: 120000 }, async () => {
    const page = await browser.browser.newPage();
    const errors = [];
    page.on('pageerror', (error) => errors.push(String(error)));
    // The fast show is held as soon as the first page is composed.
    await page.evaluateOnNewDocument(() => addEventListener('DOMContentLoaded', () => {
      const region = document.getElementById('invitation');
      new MutationObserver((_, observer) => {
        document.getElementById('pause').click();
        observer.disconnect();
      }).observe(region, { childList: true });
    }));
    await page.goto(`${server.url}?keys=y&fast=1`);
    await page.waitForFunction(() => window.kelvado.question === 'port');
    assert.match(await page.$eval('#announce', (e) => e.textContent), /port.*220h/);
    await page.keyboard.press('2');
    await page.waitForFunction(() => window.kelvado.paused);
    const pages = invitationPages();
    const spoken = await page.$eval('#invitation', (e) => e.textContent);
    const held = await status(page);
    assert.ok(pages.includes(spoken), `frame ${held.framesDrawn}: the live region holds a page ` +
      `of the invitation, not ${JSON.stringify(spoken)}`);
    assert.equal(await page.$eval('#invitation', (e) => e.lang), 'nb');
    const tree = JSON.stringify(await page.accessibility.snapshot({ interestingOnly: false }));
    for (const line of spoken.split('\n')) assert.ok(tree.includes(JSON.stringify(line).slice(1, -1)),
      `the accessibility tree holds "${line}"`);
    await page.click('#end');
    await waitForState(page, 'ended');
    const end = await page.$eval('#invitation', (e) => e.textContent);
    assert.match(end, /^Fjellbit presenterer Kelvado 2026\n/);
    assert.match(end, /Musikk: Bassmann/);
    assert.doesNotMatch(end, /[\u2500-\u259f]/);
    assert.equal(await page.$eval('#endscreen', (e) => e.getAttribute('aria-hidden')), 'true');
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('chromium, plain http: the page says there is no sound, and the show and its clock go on',
    { timeout: 120000 }, async () => {
      const url = new URL(server.url);
      url.hostname = rig.PlainHost;
      const { page, errors } = await open(`${url}?keys=y2`);
      assert.equal(await page.evaluate(() => window.isSecureContext), false);
      await waitForState(page, 'show');
      const from = await status(page);
      assert.equal(from.audio, 'unavailable');
      assert.match(from.notice, /No sound: .*plain http/);
      await sleep(2000);
      const to = await status(page);
      const seconds = (to.now - from.now) / 1000;
      assert.ok((to.framesDrawn - from.framesDrawn) / seconds > 60, 'the show goes on');
      const audioPerSecond = (to.audioFramesProduced - from.audioFramesProduced) / seconds;
      assert.ok(Math.abs(audioPerSecond - 48000) < 4800, `${audioPerSecond} audio frames a second`);
      assert.deepEqual(errors.filter((e) => !/service ?worker/i.test(e)), []);
      await page.close();
    });

  test('chromium, the worklet file missing: the page says there is no sound, and the show and ' +
    'its clock go on', { timeout: 120000 }, async () => {
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'kelvado-no-worklet-'));
    fs.cpSync(rig.pageDir, folder, { recursive: true });
    fs.rmSync(path.join(folder, 'audio-worklet.js'));
    fs.rmSync(path.join(folder, 'audio-worklet.js.gz'));
    const own = await rig.serve(0, folder);
    // A context of its own: the port may be one an earlier test's server had, whose service
    // worker would still hand out the worklet from its cache.
    const context = await browser.browser.createBrowserContext();
    try {
      const { page } = await rig.openPage(context, `${own.url}?keys=y2`);
      await waitForState(page, 'show');
      const from = await waitForStatus(page, () => window.kelvado.audio !== 'starting');
      assert.equal(from.audio, 'unavailable');
      assert.match(from.notice, /No sound: the sound player, audio-worklet\.js, could not be loaded/);
      // The show and its clock go on.
      await waitForStatus(page, (n) => window.kelvado.framesDrawn > n.frames + 50 &&
        window.kelvado.audioFramesProduced > n.audio + 38000,
      { frames: from.framesDrawn, audio: from.audioFramesProduced });
      await page.close();
    } finally {
      await context.close();
      await own.close();
      fs.rmSync(folder, { recursive: true, force: true });
    }
  });

  test('chromium, from disk: kelvado.html alone in a folder plays with sound; the folder\'s ' +
    'index.html says to use it', { timeout: 120000 }, async () => {
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'kelvado-one-file-'));
    try {
      fs.copyFileSync(path.join(rig.pageDir, 'kelvado.html'), path.join(folder, 'kelvado.html'));
      const { page, errors } = await open(`file://${folder}/kelvado.html`);
      await waitForState(page, 'question');
      await page.keyboard.press('y');
      await page.keyboard.press('2');
      await waitForState(page, 'show');
      await page.waitForFunction(() => window.kelvado.audio === 'running' &&
        window.kelvado.peak > 0, { timeout: 15000 });
      await assertFrameMatches(page, withCard);
      assert.deepEqual(errors, []);
      await page.close();
      const plain = await open(`file://${rig.pageDir}/index.html`);
      const failed = await waitForState(plain.page, 'failed');
      assert.match(failed.error, /kelvado\.html.*make serve/);
      assert.ok(await plain.page.$eval('#loading', (e) => e.checkVisibility()));
      await plain.page.close();
    } finally {
      fs.rmSync(folder, { recursive: true, force: true });
    }
  });

  test('chromium, offline after a first visit: the page loads and asks its question',
    { timeout: 120000 }, async () => {
      const own = await rig.serve();
      const { page, errors } = await open(own.url);
      await waitForState(page, 'question');
      await page.evaluate(() => navigator.serviceWorker.ready);
      own.server.closeAllConnections();
      await own.close();
      await page.reload();
      await waitForState(page, 'question');
      assert.ok(await page.evaluate(() => navigator.serviceWorker.controller !== null),
        'the service worker answered');
      await page.keyboard.press('n');
      await waitForState(page, 'show');
      assert.deepEqual(errors, []);
      await page.close();
    });
};
