// Runs the web tests a file at a time (the server's, then chromium's, then firefox's: one browser
// at a time, whatever node's version does with several files), each through node's test runner
// with TAP output passed on as it comes, then one line with the totals. Exits non-zero when a
// file failed. Usage: node tests/run.js [FILE...]
'use strict';

const { spawn } = require('node:child_process');
const path = require('node:path');

const files = process.argv.length > 2 ? process.argv.slice(2)
  : ['serve.test.js', 'chromium.test.js', 'firefox.test.js'].map((f) => path.join(__dirname, f));

function runFile(file) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, ['--test', '--test-reporter=tap', file],
      { stdio: ['ignore', 'pipe', 'inherit'] });
    let output = '';
    child.stdout.on('data', (chunk) => {
      output += chunk;
      process.stdout.write(chunk);
    });
    child.on('close', (code) => resolve({ code, output }));
  });
}

(async () => {
  const totals = { pass: 0, fail: 0, skipped: 0 };
  let failed = false;
  for (const file of files) {
    const { code, output } = await runFile(file);
    for (const key of Object.keys(totals)) {
      const found = output.match(new RegExp(`^# ${key} (\\d+)$`, 'm'));
      if (found) totals[key] += Number(found[1]);
    }
    if (code !== 0) failed = true;
  }
  console.log(`web tests: ${totals.pass} passed, ${totals.fail} failed, ${totals.skipped} skipped`);
  process.exitCode = failed ? 1 : 0;
})();
