// The page in Debian's headless chromium, compared with the native program's headless run:
// the same frames pixel for pixel, the same text, the sound's pace and the end.
// Screenshots of the questions, the show and the end screen go to build/web-shots/.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const rig = require('./rig');

const shots = path.join(rig.root, 'build', 'web-shots');
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

let server, chromium, withCard, withoutCard;

before(async () => {
  withCard = rig.runNative('y2', 700);
  withoutCard = rig.runNative('n', 300);
  server = await rig.serve();
  chromium = await rig.launch();
  fs.mkdirSync(shots, { recursive: true });
});

after(async () => {
  if (chromium) await chromium.close();
  if (server) server.close();
  for (const run of [withCard, withoutCard]) if (run) fs.rmSync(run.dir, { recursive: true, force: true });
});

function status(page) {
  return page.evaluate(() => ({ ...window.kelvado, now: performance.now() }));
}

async function waitForState(page, state, timeout = 60000) {
  await page.waitForFunction((s) => ['failed', s].includes(window.kelvado.state), { timeout }, state);
  const now = await status(page);
  assert.equal(now.state, state, `the page failed: ${now.error}`);
  return now;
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
  await page.keyboard.press('Escape');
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
  test(`fast, keys ${run.keys}: frame ${run.frames} and its sound as the native headless run`,
    { timeout: 120000 }, async (t) => {
      const { page, errors } = await rig.openPage(chromium.browser,
        `${server.url}?keys=${run.keys}&fast=1&frames=${run.frames}`);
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

test('real time, answered with keys: the show at 70 frames a second with sound, Esc ends it',
  { timeout: 120000 }, async (t) => {
    const { page, errors } = await rig.openPage(chromium.browser, server.url);
    const asked = await waitForState(page, 'question');
    assert.ok(await page.$eval('#terminal', (e) => e.checkVisibility() &&
      e.textContent.startsWith('Do you have a gus? [Y/N]')), 'the first question is shown');
    await page.screenshot({ path: path.join(shots, 'question.png') });
    await page.keyboard.press('y');
    await page.waitForFunction(() =>
      document.getElementById('terminal').textContent.includes('Select GUS-port'));
    await page.keyboard.press('2');
    await waitForState(page, 'show');
    await sleep(5000);
    const from = await status(page);
    await sleep(3000);
    const to = await status(page);
    const seconds = (to.now - from.now) / 1000;
    const framesPerSecond = (to.framesDrawn - from.framesDrawn) / seconds;
    const audioPerSecond = (to.audioFramesPlayed - from.audioFramesPlayed) / seconds;
    assert.ok(framesPerSecond >= 63 && framesPerSecond <= 77, `${framesPerSecond} frames a second`);
    assert.ok(Math.abs(audioPerSecond - 48000) <= 4800, `${audioPerSecond} audio frames a second`);
    assert.equal(to.audio, 'running');
    assert.equal(to.underruns, 0);
    assert.ok(to.peak > 0, 'the music is heard');
    assert.ok(await page.$eval('#screen', (e) => e.checkVisibility()), 'the canvas is shown');
    await assertFrameMatches(page, withCard);
    await page.screenshot({ path: path.join(shots, 'show.png') });
    t.diagnostic(`first question after ${asked.firstQuestionMs.toFixed(0)} ms; ` +
      `${framesPerSecond.toFixed(1)} frames and ${audioPerSecond.toFixed(0)} audio frames a ` +
      `second; median program time per frame ${to.wasmFrameMs.toFixed(3)} ms; peak ${to.peak}`);
    await assertEndScreen(page, withCard);
    await page.screenshot({ path: path.join(shots, 'end.png') });
    assert.deepEqual(errors, []);
    await page.close();
  });

test('answered n: a silent show, then Esc leads to the end screen', { timeout: 120000 },
  async () => {
    const { page, errors } = await rig.openPage(chromium.browser, server.url);
    await waitForState(page, 'question');
    await page.keyboard.press('n');
    await waitForState(page, 'show');
    await page.waitForFunction(() => window.kelvado.framesDrawn >= 140);
    await assertFrameMatches(page, withoutCard);
    const now = await status(page);
    assert.ok(now.audioFramesPlayed > 0, 'the sound output runs');
    assert.equal(now.peak, 0);
    await assertEndScreen(page, withoutCard);
    assert.deepEqual(errors, []);
    await page.close();
  });

test('sound waits for a key; a background tab pauses the show and the music, both go on after',
  { timeout: 120000 }, async () => {
    const { page, errors } = await rig.openPage(chromium.browser, `${server.url}?keys=y2`);
    await waitForState(page, 'show');
    // No key has been pressed yet, so the browser has not allowed sound; the page says so.
    await page.waitForFunction(() => window.kelvado.audio === 'blocked' &&
      document.getElementById('notice').textContent.includes('not allowed sound'));
    await page.keyboard.press('Shift');
    await page.waitForFunction(() => window.kelvado.audioFramesPlayed > 0);
    const other = await chromium.browser.newPage();
    await other.bringToFront();
    await page.waitForFunction(() => document.hidden && window.kelvado.audio === 'paused');
    const hidden = await status(page);
    await sleep(1500);
    const later = await status(page);
    assert.equal(later.framesDrawn, hidden.framesDrawn);
    assert.equal(later.audioFramesPlayed, hidden.audioFramesPlayed);
    await page.bringToFront();
    await other.close();
    await sleep(1500);
    const shown = await status(page);
    assert.ok(shown.framesDrawn > later.framesDrawn + 70, 'the show goes on');
    assert.ok(shown.audioFramesPlayed > later.audioFramesPlayed + 48000, 'the music goes on');
    assert.equal(shown.audio, 'running');
    assert.equal(shown.underruns, 0);
    assert.deepEqual(errors, []);
    await page.close();
  });

test('a bad address parameter is reported on the page', async () => {
  const { page } = await rig.openPage(chromium.browser, `${server.url}?frames=ten`);
  await page.waitForFunction(() => window.kelvado.state !== 'loading');
  const failed = await status(page);
  assert.equal(failed.state, 'failed');
  assert.match(failed.error, /frames needs a positive whole number, not 'ten'/);
  assert.match(await page.$eval('#notice', (e) => e.textContent), /frames needs/);
  await page.close();
});
