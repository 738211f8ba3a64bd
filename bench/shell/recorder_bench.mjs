// Figures of the microphone recorder, printed, never asserted, taken as a user records: the fake
// microphone of the web engine, the Record, Stop and Discard buttons, and what the window shows.
//   the end of a recording: from the click on Stop to the ready view ("Recording ready"), after
//   recordings of ZELMAR_RECORD_SECONDS (120 by default), RUNS of them. The recorder writes each
//   one-second piece as it arrives, so Stop only writes the last piece: the time should not grow
//   with the length. The size of the file on disk tells the bytes a second of recording costs;
//   the page process's memory after recording for ZELMAR_RECORD_MINUTES (10 by default) against
//   the same process at rest.
// ZELMAR_BENCH_SMALL=1 makes both a few seconds long, one run, for a run that only shows the
// benchmark still works. Run through bench/shell/run.sh recorder [stop|memory], which builds
// nothing and needs an X display.
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';

import { median, ms, sleep, startApp } from './bench_support.mjs';

const root = process.env.ZELMAR_ROOT;
const app = join(root, 'build', 'bin', 'zelmar-zevuruvov');
const { chromium } = createRequire(join(root, 'tests', 'e2e', 'package.json'))('playwright-core');

const SMALL = process.env.ZELMAR_BENCH_SMALL === '1';
const RUNS = SMALL ? 1 : 5;
const RECORD_SECONDS = Number(process.env.ZELMAR_RECORD_SECONDS ?? (SMALL ? 3 : 120));
const RECORD_MINUTES = Number(process.env.ZELMAR_RECORD_MINUTES ?? (SMALL ? 0.1 : 10));

async function start() {
  const { child, dir, page, stop } = await startApp(chromium, app, {
    name: 'recorder',
    extraEnv: { QTWEBENGINE_CHROMIUM_FLAGS: '--use-fake-device-for-media-stream' },
    readyRole: ['button', { name: 'Record', exact: true }],
  });
  return { child, dir, recordings: join(dir, 'state', 'com.morvalintex.zelmar-zevuruvov', 'recordings'), page, stop };
}

const button = (page, name) => page.getByRole('button', { name, exact: true });

// The recording the recorder writes into the app's own folder for recordings.
function recordingBytes(dir) {
  const files = readdirSync(dir).filter((name) => /^zelmar_zevuruvov_.*\.(webm|ogg|m4a)$/.test(name));
  return files.reduce((sum, name) => sum + statSync(join(dir, name)).size, 0);
}

// Records for `seconds`, then times the click on Stop to the ready view; discards the recording
// through its dialog, as a user would, so that each run starts from nothing.
async function recordThenStop(run, seconds) {
  const { page } = run;
  await button(page, 'Record').click();
  await button(page, 'Stop & Transcribe').waitFor();
  await sleep(seconds * 1000);
  const started = performance.now();
  await button(page, 'Stop').click();
  await page.getByText(/^Recording ready/).waitFor({ timeout: 120_000 });
  const stopped = performance.now() - started;
  const bytes = recordingBytes(run.recordings);
  await button(page, 'Discard recording (or save first)').click();
  await page.getByRole('alertdialog', { name: 'Discard recording?' }).getByRole('button', { name: 'Discard', exact: true }).click();
  await button(page, 'Record').waitFor();
  return { stopped, bytes };
}

// The page's renderer: forked by the web engine's zygote, it keeps the zygote's command line, so
// it is told apart as a zygote process whose parent is a zygote too.
function rendererPids(pid) {
  const cmdline = (p) => readFileSync(`/proc/${p}/cmdline`, 'utf8');
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const p = Number(entry);
      const line = cmdline(p);
      const forked = line.includes('--type=zygote') && cmdline(parentOf(p)).includes('--type=zygote');
      if ((line.includes('--type=renderer') || forked) && isDescendant(p, pid)) found.push(p);
    } catch {}
  }
  return found;
}

function parentOf(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
}

function isDescendant(pid, ancestor) {
  for (let p = pid; p > 1; p = parentOf(p)) if (p === ancestor) return true;
  return false;
}

function rssMiB(pids) {
  let kib = 0;
  for (const pid of pids) kib += Number(/^Rss:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1]);
  return kib / 1024;
}

const summary = (values) => `median ${ms(median(values))} (min ${ms(Math.min(...values))}, max ${ms(Math.max(...values))})`;

const mode = process.argv[2] ?? 'all';
if (mode === 'all' || mode === 'stop') {
  const run = await start();
  const rows = [];
  for (let i = 0; i < RUNS; i++) rows.push(await recordThenStop(run, RECORD_SECONDS));
  console.log(`Stop to the ready view, after ${RECORD_SECONDS} s of recording, ${RUNS} runs:`);
  console.log(`  Stop  ${summary(rows.map((r) => r.stopped))} (click to "Recording ready" shown)`);
  const perSecond = median(rows.map((r) => r.bytes / RECORD_SECONDS));
  console.log(`  file  ${(median(rows.map((r) => r.bytes)) / 1e6).toFixed(2)} MB, ${(perSecond / 1000).toFixed(1)} kB a second recorded`);
  await run.stop();
}
if (mode === 'all' || mode === 'memory') {
  const run = await start();
  await sleep(3000);
  const renderers = rendererPids(run.child.pid);
  if (renderers.length === 0) throw new Error('the page process was not found');
  const rest = rssMiB(renderers);
  console.log(`page process ${renderers.join(', ')} at rest: ${rest.toFixed(1)} MiB`);
  await run.page.getByRole('button', { name: 'Record', exact: true }).click();
  await run.page.getByRole('button', { name: 'Stop & Transcribe', exact: true }).waitFor();
  // One sample a minute; a short run samples four times over its length.
  const total = RECORD_MINUTES * 60_000;
  const every = Math.min(60_000, total / 4);
  const samples = [];
  for (let at = every; at <= total; at += every) {
    await sleep(every);
    samples.push(rssMiB(renderers));
  }
  console.log(`recording, RSS every ${(every / 1000).toFixed(1)} s: ` + samples.map((v) => v.toFixed(1)).join(', ') + ' MiB');
  console.log(`  after ${RECORD_MINUTES} min: +${(samples[samples.length - 1] - rest).toFixed(1)} MiB over rest`);
  await run.page.getByRole('button', { name: 'Stop', exact: true }).click();
  await run.page.getByText(/^Recording ready/).waitFor({ timeout: 120_000 });
  await sleep(3000);
  console.log(`  after Stop and save: ${rssMiB(renderers).toFixed(1)} MiB`);
  await run.stop();
}
