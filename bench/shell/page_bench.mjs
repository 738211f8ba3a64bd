// Figures of the page's heavy views, printed, never asserted:
//   typing into a transcript of 200,000 characters: keystroke to the next paint, median, and the
//   same in bare text areas of the web engine (its own look beside the page, and the transcript's
//   look in the transcript's place), which tell the engine's own share;
//   the history dialog over 10,000 saved entries (or the number given after "history"): click on
//   History to the first paint of the list (and to the paint of the frame after it, as this
//   benchmark counted until now), median of 21 openings so that the median holds still from run
//   to run; then, over a few openings more, the time until the whole list is reachable: End pressed
//   as soon as the list shows, to the paint that shows the last (oldest) entry; and the long tasks
//   (over 50 ms) of the page while the dialog was open, their number and the longest.
// Run through bench/shell/run.sh page [typing|history [entries]] (both when not named), which
// builds nothing and needs an X display; "run.sh page history 200" is a quick run.
import { createRequire } from 'node:module';
import { loadavg } from 'node:os';
import { join } from 'node:path';

import { longTasksIn, median, ms, recordLongTasks, sleep, spread, startApp, until } from './bench_support.mjs';

const root = process.env.ZELMAR_ROOT;
const app = process.env.ZELMAR_BENCH_APP || join(root, 'build', 'bin', 'zelmar-zevuruvov');
const { chromium } = createRequire(join(root, 'tests', 'e2e', 'package.json'))('playwright-core');

const TRANSCRIPT_LENGTH = 200_000;
const KEYSTROKES = 60;
const part = process.argv[2] ?? 'all';
const HISTORY_ENTRIES = part === 'history' && process.argv[3] !== undefined ? Number(process.argv[3]) : 10_000;
if (!Number.isInteger(HISTORY_ENTRIES) || HISTORY_ENTRIES < 1) throw new Error(`not a number of entries: ${process.argv[3]}`);
const OPENINGS = 21;
// Each of these openings waits for the whole list, which took the old list up to a minute.
const END_OPENINGS = 3;

const start = () =>
  startApp(chromium, app, { name: 'page', entries: HISTORY_ENTRIES, readyRole: ['textbox', { name: 'Transcript' }] });

// Marks the time of every `type` event (its own time stamp) and the moment after the frame that
// follows it has been painted: a task queued from the next animation frame runs after the paint.
function watchPaints(page, type, selector) {
  return page.evaluate(
    ([type, selector]) => {
      globalThis.__paints = [];
      document.addEventListener(
        type,
        (event) => {
          if (selector && !event.target.closest?.(selector)) return;
          const began = event.timeStamp;
          requestAnimationFrame(() => setTimeout(() => globalThis.__paints.push(performance.now() - began)));
        },
        true,
      );
    },
    [type, selector],
  );
}

console.log(`load average at the start: ${loadavg().map((l) => l.toFixed(2)).join(' ')}`);
const run = await start();
const { page } = run;

// The renderer's own time per keystroke (script, style, layout, all tasks), from the engine's
// counters: less disturbed by other work on the machine than the time to the next paint.
const cdp = await page.context().newCDPSession(page);
await cdp.send('Performance.enable');
const counters = async () =>
  Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
const COUNTERS = ['ScriptDuration', 'RecalcStyleDuration', 'LayoutDuration', 'TaskDuration'];
const perKeystroke = (before, after) =>
  COUNTERS.map((name) => `${name.replace('Duration', '')} ${(((after[name] - before[name]) * 1000) / KEYSTROKES).toFixed(2)} ms`).join(', ');

// Typing: the transcript is filled once, then single keys are typed at its end.
async function typingFigures() {
  const transcript = page.getByRole('textbox', { name: 'Transcript' });
  await transcript.fill('word '.repeat(TRANSCRIPT_LENGTH / 5));
  await transcript.press('End');
  await sleep(500);
  await watchPaints(page, 'keydown', 'textarea');
  // Types single keys into the focused text area, each once the paint after the one before is
  // in; the times to the next paint, and the renderer's time per keystroke.
  async function typeKeys() {
    const before = await counters();
    for (let i = 0; i < KEYSTROKES; i++) {
      await page.keyboard.press(i % 6 === 5 ? 'Space' : 'KeyA');
      await until(() => page.evaluate((n) => globalThis.__paints.length > n, i), 'the paint after a keystroke');
    }
    const times = await page.evaluate(() => globalThis.__paints);
    return { times, perKeystroke: perKeystroke(before, await counters()) };
  }

  const { times: typing, perKeystroke: appPerKeystroke } = await typeKeys();
  console.log(`keystroke to next paint, transcript of ${TRANSCRIPT_LENGTH.toLocaleString('en-US')} characters: ${spread(typing)}`);
  console.log(`  renderer time per keystroke: ${appPerKeystroke}`);
  await transcript.fill('');

  // Two bare text areas of the engine, with no script of the page's on them: one with the engine's
  // own look beside the page, and one with the transcript's look in the transcript's place (the
  // editor hidden meanwhile), which leaves only the page's own work per keystroke as the difference.
  for (const [label, inPlace] of [
    ['a bare text area of the engine', false],
    ["a bare text area with the transcript's look, in its place", true],
  ]) {
    await transcript.evaluate(
      (editor, [length, inPlace]) => {
        const bare = document.createElement('textarea');
        bare.id = 'bench-bare';
        bare.value = 'word '.repeat(length / 5);
        if (inPlace) {
          bare.className = editor.className;
          editor.after(bare);
          editor.style.display = 'none';
        } else {
          bare.style.cssText = 'position:fixed;inset:0 auto auto 0;width:720px;height:180px;z-index:1000';
          document.body.append(bare);
        }
        globalThis.__paints = [];
      },
      [TRANSCRIPT_LENGTH, inPlace],
    );
    const bare = page.locator('#bench-bare');
    await bare.press('End');
    await sleep(500);
    const { times: bareTyping, perKeystroke: barePerKeystroke } = await typeKeys();
    console.log(`  the same in ${label}: ${spread(bareTyping)}`);
    console.log(`  renderer time per keystroke: ${barePerKeystroke}`);
    console.log(`  keystroke to next paint, app / this text area: ${(median(typing) / median(bareTyping)).toFixed(2)}×`);
    await page.evaluate(() => {
      const bare = document.getElementById('bench-bare');
      // In its place, the transcript editor is the one just before it.
      if (bare.className !== '') bare.previousElementSibling.style.display = '';
      bare.remove();
    });
  }
}

// History: each opening is timed from the click to the paint of the first frame in which the
// list is in the page (a task queued from that frame's animation callback runs after its paint),
// and to the paint of the frame after it. The page's long tasks are kept from the start, and
// counted for the spans in which the dialog was open.
async function historyFigures() {
  await recordLongTasks(page);
  await page.evaluate(() => {
    globalThis.__opened = [];
    globalThis.__openSpans = [];
    document.addEventListener(
      'click',
      (event) => {
        if (event.target.closest?.('button[aria-label="History"]') === null) return;
        const began = event.timeStamp;
        globalThis.__openSpans.push([began, Infinity]);
        const since = () => performance.now() - began;
        const seen = () => {
          if (document.querySelector('[role="dialog"] ul li') === null) return requestAnimationFrame(seen);
          setTimeout(() => {
            const first = since();
            requestAnimationFrame(() => setTimeout(() => globalThis.__opened.push([first, since()])));
          });
        };
        seen();
      },
      true,
    );
    // Resolves, after the paint, once the list's last element is the oldest entry and lies
    // wholly inside the dialog's scrolled body: the time from the click that opened the dialog.
    globalThis.__lastShown = () =>
      new Promise((resolve) => {
        const [began] = globalThis.__openSpans.at(-1);
        const check = () => {
          const last = document.querySelector('[role="dialog"] ul > li:last-child');
          const body = last?.parentElement?.parentElement;
          if (last?.textContent?.includes('Summary 0:') && body) {
            const row = last.getBoundingClientRect();
            const view = body.getBoundingClientRect();
            if (row.height > 0 && row.top >= view.top - 1 && row.bottom <= view.bottom + 1) {
              setTimeout(() => resolve(performance.now() - began));
              return;
            }
          }
          requestAnimationFrame(check);
        };
        check();
      });
  });
  const history = page.getByRole('button', { name: 'History', exact: true });
  const dialog = page.getByRole('dialog', { name: 'History' });
  const close = async () => {
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    await page.evaluate(() => (globalThis.__openSpans.at(-1)[1] = performance.now()));
    await sleep(200);
  };

  // Once, untimed, so that the listing the page asks for at start-up has arrived.
  await history.click();
  await dialog.locator('ul li').first().waitFor({ timeout: 120_000 });
  await close();
  await page.evaluate(() => {
    globalThis.__opened = [];
    globalThis.__openSpans = [];
  });

  for (let i = 0; i < OPENINGS; i++) {
    await history.click();
    await until(() => page.evaluate((n) => globalThis.__opened.length > n, i), 'the history list');
    await close();
  }

  // End is pressed as soon as the list shows; then, every half second until the oldest entry
  // shows, End again and the wheel turned down over the list: a list that is still filling in is
  // at its end only once its last batch is in, and one that End does not scroll is scrolled.
  const reached = [];
  for (let i = 0; i < END_OPENINGS; i++) {
    await history.click();
    await until(() => page.evaluate((n) => globalThis.__opened.length > n, OPENINGS + i), 'the history list');
    let shown = null;
    const last = page.evaluate(() => globalThis.__lastShown()).then((t) => (shown = t));
    const deadline = Date.now() + 120_000;
    await page.keyboard.press('End');
    await Promise.race([last, sleep(500)]);
    const box = await dialog.locator('ul').first().boundingBox();
    if (box !== null) await page.mouse.move(box.x + box.width / 2, Math.min(box.y + 100, box.y + box.height / 2));
    while (shown === null && Date.now() < deadline) {
      await page.keyboard.press('End');
      await page.mouse.wheel(0, 1_000_000);
      await Promise.race([last, sleep(500)]);
    }
    if (shown === null) throw new Error('the oldest entry did not show within 120 s');
    reached.push(shown);
    await close();
  }

  const opened = await page.evaluate(() => globalThis.__opened);
  const firstPaints = opened.slice(0, OPENINGS);
  const entries = HISTORY_ENTRIES.toLocaleString('en-US');
  console.log(`history dialog with ${entries} entries, click to first paint of the list: ${spread(firstPaints.map(([first]) => first))}`);
  console.log(`  click to the paint of the frame after it: ${spread(firstPaints.map(([, next]) => next))}`);
  console.log(`  click to the last (oldest) entry shown, End pressed as soon as the list shows: ${spread(reached)}`);
  const spans = await page.evaluate(() => globalThis.__openSpans);
  const during = await longTasksIn(page, spans);
  const longest = during.reduce((most, [, length]) => Math.max(most, length), 0);
  const total = during.reduce((sum, [, length]) => sum + length, 0);
  console.log(
    `  long tasks (over 50 ms) while the dialog was open, ${spans.length} openings: ${during.length}` +
      (during.length > 0 ? `, longest ${ms(longest)}, ${ms(total)} in all` : ''),
  );
}

if (part !== 'history') await typingFigures();
if (part !== 'typing') await historyFigures();
console.log(`load average at the end: ${loadavg().map((l) => l.toFixed(2)).join(' ')}`);
await run.stop();
