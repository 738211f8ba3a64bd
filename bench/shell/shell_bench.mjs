// Figures of the desktop window, printed, never asserted, each beside the floor measured in the
// same run (build/bin/engine_floor_probe: a bare web engine window whose one-line page reports
// its first frame two animation frames after its script ran) and as a ratio to it:
//   cold start to the page's first render and to the first paint of the main screen (the heading
//   marked for element timing, not the loading view) (median of 7 starts each, app and floor
//   taken in turns, each app start with fresh data), with the app's start-up trace,
//   read from the page's timeline only once the start is over: a debugger attached while the page
//   loads holds each new page until it has set it up, which the floor never pays,
//   the page's script and style sheet, raw and brotli-compressed,
//   RSS and PSS of the app with its web engine processes once the page has loaded,
//   invoke round trips with a 1 KB and a 40 MB argument.
// Run through bench/shell/run.sh, which builds nothing and needs an X display.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { brotliCompressSync, constants as zlib } from 'node:zlib';
import { createRequire } from 'node:module';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';

import { connectToPage, freePort, median, ms, privateAppEnv, sleep, until } from './bench_support.mjs';

const root = process.env.ZELMAR_ROOT;
// ZELMAR_BENCH_APP measures another build of the app (an earlier one, say) against the same floor.
const app = process.env.ZELMAR_BENCH_APP || join(root, 'build', 'bin', 'zelmar-zevuruvov');
const probe = join(root, 'build', 'bin', 'engine_floor_probe');
// ZELMAR_BENCH_SMALL=1: one start of each, for a run that only shows the benchmark still works.
const RUNS = process.env.ZELMAR_BENCH_SMALL === '1' ? 1 : Number(process.env.ZELMAR_BENCH_RUNS || 7);
// How long a start is left alone before the benchmark connects to read its timeline; a start whose
// main screen painted only after that is reported as observed.
const SETTLE_MS = Number(process.env.ZELMAR_BENCH_SETTLE_MS || 4000);
const TRACE_PREFIX = 'zelmar-startup ';
const requireFromE2e = createRequire(join(root, 'tests', 'e2e', 'package.json'));
const { chromium } = requireFromE2e('playwright-core');
const esbuild = createRequire(join(root, 'ui', 'package.json'))('esbuild');

// The steps a process prints on `stream` as "zelmar-startup <step> <ms since the epoch>".
function collectTrace(stream) {
  const steps = [];
  let pending = '';
  stream.setEncoding('utf8');
  stream.on('data', (chunk) => {
    pending += chunk;
    const lines = pending.split('\n');
    pending = lines.pop();
    for (const line of lines) {
      if (!line.startsWith(TRACE_PREFIX)) continue;
      const rest = line.slice(TRACE_PREFIX.length);
      const at = rest.lastIndexOf(' ');
      steps.push({ step: rest.slice(0, at), at: Number(rest.slice(at + 1)) });
    }
  });
  return steps;
}

// Starts the app with fresh data and returns it with the page once it rendered.
async function start() {
  const dir = mkdtempSync(join(tmpdir(), 'zelmar-bench-'));
  const port = await freePort();
  const startedAt = Date.now();
  const child = spawn(app, [], {
    env: privateAppEnv(dir, port, { ZELMAR_STARTUP_TRACE: '1' }),
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  const nativeSteps = collectTrace(child.stderr);
  await sleep(SETTLE_MS);
  const connectedAt = Date.now();
  const { browser, page } = await connectToPage(chromium, port);
  const paintedAt = await until(
    () =>
      page.evaluate(() => {
        const paint =
          performance.getEntriesByName('first-contentful-paint')[0] ??
          performance.getEntriesByName('first-paint')[0];
        return paint ? performance.timeOrigin + paint.startTime : null;
      }),
    'the first render',
  );
  // The main view's heading carries elementtiming="main-screen"; its render time is when the
  // main screen first reached the screen.
  const mainScreenAt = await page.evaluate(
    () =>
      new Promise((resolve) => {
        new PerformanceObserver((list) => {
          const entry = list.getEntries().find((e) => e.identifier === 'main-screen');
          if (entry) resolve(performance.timeOrigin + (entry.renderTime || entry.loadTime));
        }).observe({ type: 'element', buffered: true });
      }),
  );
  // The page's own steps, as it marked them.
  const pageSteps = await page.evaluate(() =>
    performance
      .getEntriesByType('mark')
      .filter((mark) => mark.name.startsWith('zelmar:'))
      .map((mark) => ({ step: mark.name.slice(7), at: performance.timeOrigin + mark.startTime })),
  );
  const stop = async () => {
    await browser.close().catch(() => {});
    child.kill('SIGTERM');
    await new Promise((resolve) => child.once('exit', resolve));
    rmSync(dir, { recursive: true, force: true });
  };
  const steps = [
    ...nativeSteps,
    ...pageSteps,
    { step: 'first render', at: paintedAt },
    { step: 'first paint of the main screen', at: mainScreenAt },
  ].map(({ step, at }) => ({ step, ms: at - startedAt }));
  return {
    child,
    page,
    coldStartMs: paintedAt - startedAt,
    mainScreenMs: mainScreenAt - startedAt,
    observed: mainScreenAt > connectedAt,
    steps,
    stop,
  };
}

// Starts the bare engine window and returns it once its page reported its first frame.
async function startFloor() {
  const startedAt = Date.now();
  const child = spawn(probe, [], {
    env: { ...process.env, ZELMAR_STARTUP_TRACE: '1' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const steps = collectTrace(child.stderr);
  // Both reports: the frame two animation frames after the script, and the paint of its line.
  const { frameAt, paintedAt } = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const frame = /frame (\d+(?:\.\d+)?)/.exec(out);
      const painted = /painted (\d+(?:\.\d+)?)/.exec(out);
      if (frame && painted) resolve({ frameAt: Number(frame[1]), paintedAt: Number(painted[1]) });
    });
    child.once('exit', (code) => reject(new Error(`the floor probe ended early (status ${code})`)));
  });
  const stop = async () => {
    child.kill('SIGTERM');
    await new Promise((resolve) => child.once('exit', resolve));
  };
  const trace = [
    ...steps,
    { step: 'first frame', at: frameAt },
    { step: 'its line painted', at: paintedAt },
  ].map(({ step, at }) => ({ step, ms: at - startedAt }));
  return { child, frameMs: frameAt - startedAt, paintedMs: paintedAt - startedAt, trace, stop };
}

function descendants(pid) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(entry));
    } catch {}
  }
  const all = [];
  const visit = (p) => {
    all.push(p);
    for (const c of children.get(p) ?? []) visit(c);
  };
  visit(pid);
  return all;
}

function memory(pid) {
  let rss = 0;
  let pss = 0;
  // Private pages only: PSS shares the engine's library pages with any other engine process on
  // the machine, so it drops while others run; this part does not.
  let uss = 0;
  const processes = descendants(pid);
  const each = [];
  for (const p of processes) {
    try {
      const rollup = readFileSync(`/proc/${p}/smaps_rollup`, 'utf8');
      const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(rollup)[1]);
      const kind =
        /--type=([a-z-]+)/.exec(readFileSync(`/proc/${p}/cmdline`, 'utf8').replaceAll('\0', ' '))?.[1] ??
        'main';
      const one = { kind, pss: field('Pss'), uss: field('Private_Clean') + field('Private_Dirty') };
      rss += field('Rss');
      pss += one.pss;
      uss += one.uss;
      each.push(one);
    } catch {}
  }
  // Per process: PSS/private in MiB, by the engine's process type.
  const perProcess = each
    .map((e) => `${e.kind} ${(e.pss / 1024).toFixed(1)}/${(e.uss / 1024).toFixed(1)}`)
    .join(', ');
  return {
    processes: processes.length,
    rssMiB: rss / 1024,
    pssMiB: pss / 1024,
    ussMiB: uss / 1024,
    perProcess,
  };
}

async function installIpc(page) {
  const bundle = await esbuild.build({
    entryPoints: [join(root, 'ui', 'src', 'lib', 'ipc.ts')],
    bundle: true,
    write: false,
    format: 'iife',
    globalName: '__zelmarIpcModule',
    target: 'es2022',
  });
  const code = bundle.outputFiles[0].text;
  await page.evaluate(`(() => { ${code}; globalThis.__zelmarIpc = __zelmarIpcModule; })()`);
}

// Round trips of `command` with `args` built in the page; times in ms, measured in the page.
function roundTrips(page, command, size, runs) {
  return page.evaluate(
    async ([command, size, runs]) => {
      const ipc = globalThis.__zelmarIpc;
      const times = [];
      const filler = 'QUJD'.repeat(Math.ceil(size / 4)).slice(0, size);
      const args =
        command === 'save_temp_audio'
          ? { audioBase64: filler, extension: 'webm' }
          : { padding: filler };
      for (let i = 0; i < runs; i++) {
        const started = performance.now();
        const result = await ipc.invoke(command, args);
        times.push(performance.now() - started);
        if (command === 'save_temp_audio') await ipc.invoke('delete_temp_audio', { path: result });
      }
      return times;
    },
    [command, size, runs],
  );
}

const assets = join(root, 'dist', 'assets');
for (const file of readdirSync(assets).sort()) {
  const bytes = readFileSync(join(assets, file));
  const packed = brotliCompressSync(bytes, {
    params: { [zlib.BROTLI_PARAM_QUALITY]: 11, [zlib.BROTLI_PARAM_SIZE_HINT]: bytes.length },
  });
  console.log(`${file}: ${bytes.length} bytes raw, ${packed.length} bytes brotli`);
}

const load = () => loadavg().map((l) => l.toFixed(2)).join(' ');
console.log(`load average at the start: ${load()}`);
const floors = [];
const floorPaints = [];
const coldStarts = [];
const mainScreens = [];
const traces = [];
const floorTraces = [];
let loaded;
let floorMemory;
let observedRuns = 0;
for (let i = 0; i < RUNS; i++) {
  const bare = await startFloor();
  floors.push(bare.frameMs);
  floorPaints.push(bare.paintedMs);
  floorTraces.push(bare.trace);
  if (i === RUNS - 1) {
    await sleep(2000);
    floorMemory = memory(bare.child.pid);
  }
  await bare.stop();
  const run = await start();
  coldStarts.push(run.coldStartMs);
  mainScreens.push(run.mainScreenMs);
  traces.push(run.steps);
  if (run.observed) observedRuns += 1;
  if (i < RUNS - 1) await run.stop();
  else loaded = run;
}
const runs = (times) => times.map((t) => t.toFixed(0)).join(', ');
const floor = median(floors);
const ratio = (value) => `${(value / floor).toFixed(2)}×`;
console.log(`floor, bare engine start to its first frame: median ${ms(floor)} (runs: ${runs(floors)} ms)`);
// The app's figures are paint times (when the frame reached the screen), later than the animation
// frame the floor is defined by; the floor's own paint time gives the like-for-like ratio.
const floorPaint = median(floorPaints);
const paintRatio = (value) => `${(value / floorPaint).toFixed(2)}×`;
console.log(`floor's line painted (timed as the app's figures are): median ${ms(floorPaint)} ` +
  `(runs: ${runs(floorPaints)} ms)`);
console.log(`cold start to first render: median ${ms(median(coldStarts))} = ${ratio(median(coldStarts))} ` +
  `of the floor, ${paintRatio(median(coldStarts))} of its paint (runs: ${runs(coldStarts)} ms; goal ≤ 1.10×)`);
console.log(`cold start to first paint of the main screen: median ${ms(median(mainScreens))} = ` +
  `${ratio(median(mainScreens))} of the floor, ${paintRatio(median(mainScreens))} of its paint ` +
  `(runs: ${runs(mainScreens)} ms; goal ≤ 1.15×)`);
if (observedRuns > 0) {
  console.log(`${observedRuns} of ${RUNS} starts painted only after ${SETTLE_MS} ms, with the ` +
    'debugger attached: raise ZELMAR_BENCH_SETTLE_MS on a machine this busy');
}
// The steps in the order of their median time from the process's start.
function printTrace(title, traces) {
  const stepTimes = new Map();
  for (const trace of traces) {
    for (const { step, ms: at } of trace) {
      if (!stepTimes.has(step)) stepTimes.set(step, []);
      stepTimes.get(step).push(at);
    }
  }
  console.log(`${title}, median ms from spawning the process:`);
  for (const [step, times] of [...stepTimes].sort((a, b) => median(a[1]) - median(b[1]))) {
    console.log(`  ${median(times).toFixed(1).padStart(8)}  ${step}`);
  }
}
printTrace('start-up trace', traces);
printTrace("the floor's trace", floorTraces);

await sleep(2000);
const mem = memory(loaded.child.pid);
console.log(`memory after load (${mem.processes} processes): RSS ${mem.rssMiB.toFixed(1)} MiB, ` +
  `PSS ${mem.pssMiB.toFixed(1)} MiB = ${(mem.pssMiB / floorMemory.pssMiB).toFixed(2)}× the floor's, ` +
  `private ${mem.ussMiB.toFixed(1)} MiB (PSS/private MiB: ${mem.perProcess})`);
console.log(`floor's memory (${floorMemory.processes} processes): RSS ${floorMemory.rssMiB.toFixed(1)} MiB, ` +
  `PSS ${floorMemory.pssMiB.toFixed(1)} MiB, private ${floorMemory.ussMiB.toFixed(1)} MiB ` +
  `(${floorMemory.perProcess})`);
// What of the renderer's share is the page's own script heap and document.
{
  const cdp = await loaded.page.context().newCDPSession(loaded.page);
  const heap = await cdp.send('Runtime.getHeapUsage');
  const nodes = await loaded.page.evaluate(() => document.getElementsByTagName('*').length);
  console.log(`the page's script heap: ${(heap.usedSize / 2 ** 20).toFixed(1)} MiB used of ` +
    `${(heap.totalSize / 2 ** 20).toFixed(1)} MiB; ${nodes} elements`);
  await cdp.detach();
}
console.log(`load average at the end: ${load()}`);

await installIpc(loaded.page);
for (const [label, command, size, runs] of [
  ['1 KB', 'load_app_config', 1024, 200],
  ['40 MB', 'load_app_config', 40 * 1024 * 1024, 5],
  ['40 MB base64 into save_temp_audio', 'save_temp_audio', 40 * 1024 * 1024, 5],
]) {
  const times = await roundTrips(loaded.page, command, size, runs);
  console.log(`invoke ${command} with ${label}: median ${ms(median(times))} ` +
    `(min ${ms(Math.min(...times))}, max ${ms(Math.max(...times))}, ${runs} runs)`);
}
await loaded.stop();
