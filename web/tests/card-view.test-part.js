// The Card view under the intro's picture: shown through the show, it leaves the frames and the
// sound as the native run has them; its lanes follow the card's voices; c shows and hides it.
// Part of suite.js, which passes its helpers.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');

module.exports = function cardView(browserName, suite) {
  const chromium = browserName === 'chromium';
  const { open, status, waitForState, waitForStatus, assertFrameMatches, shot } = suite;
  const Kept = 'kelvado-card-view';

  test(`${browserName}, fast, keys y2, the Card view shown from the show's start (as a visitor ` +
    'left it): frame 700 and its sound as the native headless run', { timeout: 120000 },
  async () => {
    const { page, errors } = await open(`${suite.url()}?keys=y2&fast=1&frames=700`, undefined,
      `localStorage.setItem('${Kept}', '1')`);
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

  // In real time: c shows the view, two moments of it differ in the lanes, the frame on screen is
  // still the native run's, and c hides it again (the show going on).
  if (!chromium) return;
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
