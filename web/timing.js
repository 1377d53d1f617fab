// Figures of the page's timing that take too long for the tests, run by hand: in chromium and
// firefox-esr, over 20 s of show, the picture's machine time against that of the sound heard
// (window.kelvado.pictureTime and soundTime), with sound from the start and with sound allowed
// only 8 s into the show; and in chromium, the show at 16 times CPU slow-down: frames a second
// and the sound's underruns. Firefox needs a sound output (a null sink does) to be measured.
// Usage: node timing.js [chromium|firefox]...
'use strict';

const rig = require('./tests/rig');

const ShowMs = 20000;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Samples the gap every 100 ms for `ms`: the widest each way, frames a second, underruns.
async function measure(page, ms) {
  const read = () => page.evaluate(() => ({ ...window.kelvado, now: performance.now() }));
  const from = await read();
  let least = Infinity, most = -Infinity, samples = 0;
  for (const end = Date.now() + ms; Date.now() < end; await sleep(100)) {
    const { pictureTime, soundTime } = await read();
    if (soundTime === null || pictureTime === null) continue;
    least = Math.min(least, pictureTime - soundTime);
    most = Math.max(most, pictureTime - soundTime);
    ++samples;
  }
  const to = await read();
  const ms2 = (x) => (x * 1000).toFixed(1);
  return `picture - sound from ${ms2(least)} to ${ms2(most)} ms over ${samples} samples; ` +
    `${((to.framesDrawn - from.framesDrawn) * 1000 / (to.now - from.now)).toFixed(1)} frames ` +
    `a second drawn, ${((to.frameShown - from.frameShown) * 1000 / (to.now - from.now)).toFixed(1)} ` +
    `shown; ${to.underruns - from.underruns} underruns; audio ${to.audio}`;
}

async function run(browser, url, name, steps) {
  const { page, errors } = await rig.openPage(browser.browser, url);
  try {
    await page.waitForFunction(() => ['question', 'show'].includes(window.kelvado.state),
      { timeout: 30000 });
    console.log(`${browser.name}, ${name}: ${await steps(page)}`);
    if (errors.length) console.log(`  errors: ${errors.join('; ')}`);
  } finally {
    await page.close();
  }
}

async function main() {
  const names = process.argv.length > 2 ? process.argv.slice(2) : ['chromium', 'firefox'];
  const server = await rig.serve();
  try {
    for (const name of names) {
      const browser = await rig.launch(name);
      try {
        await run(browser, server.url, 'sound at once', async (page) => {
          await page.keyboard.press('y');
          await page.keyboard.press('2');
          await page.waitForFunction(() => window.kelvado.soundTime !== null, { timeout: 10000 });
          return measure(page, ShowMs);
        });
        await run(browser, `${server.url}?keys=y2`, 'sound 8 s late', async (page) => {
          await sleep(8000);
          const before = await page.evaluate(() => window.kelvado.pictureTime);
          await page.keyboard.press('Shift');
          await page.waitForFunction(() => window.kelvado.soundTime !== null, { timeout: 10000 });
          const joined = await page.evaluate(() => window.kelvado.soundTime);
          return `at ${before.toFixed(2)} s of pictures the sound joined at ${joined.toFixed(2)} s; ` +
            await measure(page, ShowMs);
        });
        if (name !== 'chromium') continue;
        for (const rate of [16, 24]) {
          await run(browser, server.url, `${rate}x CPU slow-down`, async (page) => {
            const session = await page.createCDPSession();
            await page.keyboard.press('y');
            await page.keyboard.press('2');
            await page.waitForFunction(() => window.kelvado.soundTime !== null, { timeout: 20000 });
            await session.send('Emulation.setCPUThrottlingRate', { rate });
            return measure(page, ShowMs);
          });
        }
      } finally {
        await browser.close();
      }
    }
  } finally {
    await server.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
