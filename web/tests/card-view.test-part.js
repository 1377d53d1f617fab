// The Card view under the intro's picture: shown through the show, it leaves the frames and the
// sound as the native run has them; its lanes follow the card's voices; c shows and hides it.
// Part of suite.js, which passes its helpers.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const rig = require('./rig');

module.exports = function cardView(browserName, suite) {
  const chromium = browserName === 'chromium';
  const { open, status, waitForState, waitForStatus, assertFrameMatches, shot } = suite;
  const Kept = 'kelvado-card-view';

  test(`${browserName}, fast, keys y2, the Card view shown from the show's start (as a visitor ` +
    'left it): frame 700 and its sound as the native headless run', { timeout: 120000 },
  async () => {
    // The choice stored on the page's origin before the page loads, as a returning visitor has it.
    const visit = await open(suite.url());
    await visit.page.evaluate((key) => localStorage.setItem(key, '1'), Kept);
    await visit.page.close();
    const { page, errors } = await open(`${suite.url()}?keys=y2&fast=1&frames=700`);
    try {
      const end = await waitForState(page, 'ended');
      assert.equal(end.framesDrawn, 700);
      assert.equal(end.audioFramesProduced, 480000);
      assert.ok(end.voicesFrame > 0 && end.voicesFrame <= 700,
        `the view showed the voices of frame ${end.voicesFrame}`);
      await assertFrameMatches(page, suite.native(), 700);
      assert.equal(end.cardView, false, 'the view goes with the show');
      assert.deepEqual(errors, []);
    } finally {
      await page.evaluate((key) => localStorage.removeItem(key), Kept);
      await page.close();
    }
  });

  // The view as the module player uses it: lanes as buttons that toggle their channel, the mutes
  // shown, a lane for each of the song's channels (silent ones empty), 44 px lanes by touch.
  if (!chromium) return;
  test('chromium: the voice view\'s lanes toggle their channels, say which are muted, and are ' +
    '44 px high on a phone', { timeout: 60000 }, async () => {
    const { page, errors } = await open('about:blank', suite.phone);
    await page.setContent('<main id="box" style="width: 360px"></main>');
    await page.addScriptTag({ path: path.join(rig.pageDir, 'voice-view.js') });
    const seen = await page.evaluate(async () => {
      const toggled = [];
      const view = new window.KelvadoVoiceView(document.getElementById('box'),
        { onToggle: (channel) => toggled.push(channel) });
      view.draw([{ channel: 0, note: 'C-2', sample: 3, volume: 0.5, pan: 0, position: 700,
        loopStart: 200, loopEnd: 1200, end: 3000, looping: true },
      { channel: 9, note: 'D-1', sample: 1, volume: 1, pan: 15, position: 0, loopStart: 0,
        loopEnd: 0, end: 10, looping: false }], 0b100, 6);
      await new Promise(requestAnimationFrame);
      const lanes = Array.from(view.element.querySelectorAll('button'));
      lanes[2].click();
      lanes[0].click();
      return { toggled, heights: lanes.map((e) => e.offsetHeight),
        text: lanes.map((e) => `${e.textContent} ${e.getAttribute('aria-pressed')}`) };
    });
    assert.deepEqual(seen.toggled, [2, 0]);
    assert.ok(seen.heights.every((h) => h >= 44), `lanes ${seen.heights} px high`);
    assert.deepEqual(seen.text, [
      'Mute channel 1: C-2, sample 3, volume 50%, pan left, looping false',
      'Mute channel 2: silent false', 'Mute channel 3: silent true', 'Mute channel 4: silent false',
      'Mute channel 5: silent false', 'Mute channel 6: silent false']);
    assert.deepEqual(errors, []);
    await page.close();
  });

  // In real time: c shows the view, two moments of it differ in the lanes, the frame on screen is
  // still the native run's, and c hides it again (the show going on).
  test('chromium, real time: c shows the card\'s voices under the picture, they move with the ' +
    'music, and c hides them', { timeout: 120000 }, async () => {
    const { page, errors } = await open(`${suite.url()}?keys=y2`);
    await waitForState(page, 'show');
    assert.equal(await page.$eval('#card-view', (e) => e.checkVisibility()), true);
    assert.equal((await status(page)).cardView, false);
    await page.keyboard.press('c');
    // A lane per channel of kelvado.mod, read as text: one of them sounding once the music has
    // begun.
    const first = await waitForStatus(page, () => window.kelvado.voicesFrame > 0 &&
      Array.from(document.querySelectorAll('#voices li'), (e) => e.textContent)
        .some((text) => /^Channel \d: [A-G][-#]\d, sample \d+, volume \d+%/.test(text)));
    assert.equal(await page.$$eval('#voices li', (items) => items.length), 4);
    assert.equal(await page.$eval('#card-view', (e) => e.getAttribute('aria-pressed')), 'true');
    const view = await page.$('#voices');
    const before = await view.screenshot();
    await waitForStatus(page, (n) => window.kelvado.voicesFrame >= n + 35, first.voicesFrame);
    const after = await view.screenshot();
    assert.ok(!before.equals(after), 'the lanes moved in half a second of music');
    await assertFrameMatches(page, suite.native());
    await shot(page, 'desktop-card-view');
    await page.keyboard.press('c');
    const hidden = await status(page);
    assert.equal(hidden.cardView, false);
    assert.equal(await page.$eval('#voices', (e) => e.checkVisibility()), false);
    await waitForStatus(page, (n) => window.kelvado.framesDrawn > n + 35, hidden.framesDrawn);
    assert.equal(await page.evaluate((key) => localStorage.getItem(key), Kept), '0');
    await page.evaluate((key) => localStorage.removeItem(key), Kept);
    assert.deepEqual(errors, []);
    await page.close();
  });
};
