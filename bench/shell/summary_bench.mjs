// Figures of a summary over a long history, printed, never asserted: Summarize pressed to the
// arrival of "Summary ready" (which follows the saving of the history entry), median of a few
// presses, with 10,000 saved sessions (or the number given) and with a short history of 20,
// each in a window started afresh against the local cloud stand-in; and the page's long tasks
// (over 50 ms) from each press to its "Summary ready", their number and the longest.
// Run through bench/shell/run.sh summary [entries], which builds nothing and needs an X display
// and the stand-in (build/bin/cloud_standin).
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import { loadavg } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

import { longTasksIn, median, ms, recordLongTasks, spread, startApp, until } from './bench_support.mjs';

const root = process.env.ZELMAR_ROOT;
const app = process.env.ZELMAR_BENCH_APP || join(root, 'build', 'bin', 'zelmar-zevuruvov');
const standinProgram = join(root, 'build', 'bin', 'cloud_standin');
const { chromium } = createRequire(join(root, 'tests', 'e2e', 'package.json'))('playwright-core');

const LONG = process.argv[2] !== undefined ? Number(process.argv[2]) : 10_000;
if (!Number.isInteger(LONG) || LONG < 1) throw new Error(`not a number of entries: ${process.argv[2]}`);
const SHORT = 20;
const PRESSES = 9;

// The stand-in of the cloud service on a port of its own; its first line of output is the port.
async function startStandin() {
  const child = spawn(standinProgram, [], { stdio: ['ignore', 'pipe', 'ignore'] });
  const [port] = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once('line', (line) => resolve([line.trim()]));
    child.once('exit', (code) => reject(new Error(`the stand-in ended early (status ${code})`)));
  });
  return { base: `http://127.0.0.1:${port}`, stop: () => child.kill('SIGTERM') };
}

async function measure(entries, standin) {
  const { page, stop } = await startApp(chromium, app, {
    name: 'summary',
    entries,
    extraEnv: { ZELMAR_SIDECAR_BASE: standin.base },
    readyRole: ['textbox', { name: 'Transcript' }],
  });
  try {
    // The listing asked for at start-up is in once the dialog lists an entry.
    await page.getByRole('button', { name: 'History', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'History' });
    await dialog.locator('ul li').first().waitFor({ timeout: 120_000 });
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });

    // Each press, and each "Summary ready" as it arrives, by the page's clock; the long tasks.
    await recordLongTasks(page);
    await page.evaluate(() => {
      globalThis.__presses = [];
      globalThis.__ready = [];
      document.addEventListener(
        'click',
        (event) => {
          if (event.target.closest?.('button')?.textContent?.trim() === 'Summarize') globalThis.__presses.push(event.timeStamp);
        },
        true,
      );
      new MutationObserver((records) => {
        for (const record of records) {
          for (const node of record.addedNodes) {
            if (node instanceof Element && node.textContent?.includes('Summary ready')) globalThis.__ready.push(performance.now());
          }
        }
      }).observe(document.body, { childList: true, subtree: true });
    });
    const summarize = page.getByRole('button', { name: 'Summarize', exact: true });
    const transcript = page.getByRole('textbox', { name: 'Transcript' });
    for (let i = 0; i < PRESSES; i++) {
      await transcript.fill(`Visit ${i}: a cough since Monday, no fever.`);
      await summarize.click({ timeout: 60_000 });
      await until(() => page.evaluate((n) => globalThis.__ready.length > n, i), '"Summary ready"', 120_000);
    }
    const { presses, ready } = await page.evaluate(() => ({ presses: globalThis.__presses, ready: globalThis.__ready }));
    const times = presses.map((at, i) => ready[i] - at);
    const during = await longTasksIn(page, presses.map((at, i) => [at, ready[i]]));
    return { times, during };
  } finally {
    await stop();
  }
}

console.log(`load average at the start: ${loadavg().map((l) => l.toFixed(2)).join(' ')}`);
const standin = await startStandin();
try {
  const figures = {};
  for (const entries of [SHORT, LONG]) {
    const { times, during } = await measure(entries, standin);
    figures[entries] = median(times);
    const longest = during.reduce((most, [, length]) => Math.max(most, length), 0);
    console.log(`Summarize to "Summary ready", ${entries.toLocaleString('en-US')} sessions saved: ${spread(times)}`);
    console.log(`  long tasks (over 50 ms) from a press to its "Summary ready": ${during.length}` + (during.length > 0 ? `, longest ${ms(longest)}` : ''));
  }
  console.log(`  ${LONG.toLocaleString('en-US')} sessions against ${SHORT}: ${(figures[LONG] / figures[SHORT]).toFixed(2)}×`);
} finally {
  standin.stop();
}
console.log(`load average at the end: ${loadavg().map((l) => l.toFixed(2)).join(' ')}`);
