// Figures of the microphone recorder, printed, never asserted:
//   the end of a long recording: from Stop to the temporary file's path in the page, for 60
//   minutes of Opus. The recorder writes each one-second piece as it arrives, so Stop only writes
//   the last piece: the file is first filled with 3,600 pieces through append_temp_audio (whose
//   per-piece cost is reported too), then Stop's last piece is timed. For comparison, the former
//   end (the whole ~30 MB block as base64 through save_temp_audio) is timed as well;
//   the page process's memory after recording the fake microphone for ZELMAR_RECORD_MINUTES
//   (10 by default) against the same process at rest.
// Run through bench/shell/run.sh recorder, which builds nothing and needs an X display.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { connectToPage, freePort, median, ms, sleep } from './bench_support.mjs';

const root = process.env.ZELMAR_ROOT;
const app = join(root, 'build', 'bin', 'zelmar-zevuruvov');
const { chromium } = createRequire(join(root, 'tests', 'e2e', 'package.json'))('playwright-core');
const esbuild = createRequire(join(root, 'ui', 'package.json'))('esbuild');

// 60 minutes of Opus at the web engine's usual 64 kb/s is about 29 MB.
const RECORDING_BYTES = 30 * 1000 * 1000;
const RUNS = 7;
const RECORD_MINUTES = Number(process.env.ZELMAR_RECORD_MINUTES ?? 10);

async function start() {
  const dir = mkdtempSync(join(tmpdir(), 'zelmar-recorder-bench-'));
  const port = await freePort();
  const child = spawn(app, [], {
    env: {
      ...process.env,
      XDG_DATA_HOME: join(dir, 'data'),
      TMPDIR: dir,
      ZELMAR_REMOTE_DEBUG_PORT: String(port),
      QTWEBENGINE_CHROMIUM_FLAGS: '--use-fake-device-for-media-stream',
    },
    stdio: 'ignore',
  });
  const { browser, page } = await connectToPage(chromium, port);
  await page.getByRole('button', { name: 'Record', exact: true }).waitFor({ timeout: 60_000 });
  const stop = async () => {
    await browser.close().catch(() => {});
    child.kill('SIGTERM');
    await new Promise((resolve) => child.once('exit', resolve));
    rmSync(dir, { recursive: true, force: true });
  };
  return { child, page, stop };
}

// The page's own code, bundled for the page: the bridge client and the recorder's base64 step.
async function installPageCode(page) {
  for (const [file, name] of [
    [join(root, 'ui', 'src', 'lib', 'ipc.ts'), '__zelmarIpc'],
    [join(root, 'ui', 'src', 'features', 'recorder', 'recorderLogic.ts'), '__zelmarRecorder'],
  ]) {
    const bundle = await esbuild.build({ entryPoints: [file], bundle: true, write: false, format: 'iife', globalName: `${name}Module`, target: 'es2022' });
    await page.evaluate(`(() => { ${bundle.outputFiles[0].text}; globalThis.${name} = ${name}Module; })()`);
  }
}

function stopToPath(page) {
  return page.evaluate(
    async ([size, runs]) => {
      const bytes = new Uint8Array(size);
      for (let i = 0; i < size; i += 65536) crypto.getRandomValues(bytes.subarray(i, Math.min(size, i + 65536)));
      const blob = new Blob([bytes], { type: 'audio/webm;codecs=opus' });
      const rows = [];
      for (let run = 0; run < runs; run++) {
        const started = performance.now();
        const text = await globalThis.__zelmarRecorder.blobToBase64(blob);
        const encoded = performance.now();
        const path = await globalThis.__zelmarIpc.invoke('save_temp_audio', { audioBase64: text, extension: 'webm' });
        const saved = performance.now();
        rows.push({ base64: encoded - started, bridge: saved - encoded, total: saved - started });
        await globalThis.__zelmarIpc.invoke('delete_temp_audio', { path });
      }
      return rows;
    },
    [RECORDING_BYTES, RUNS],
  );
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

// The recorder's way: 3,600 one-second pieces of ~8 kB appended one after another, then the last
// piece (Stop) timed on its own, RUNS times, each on a file of 60 minutes.
function stopByAppending(page) {
  return page.evaluate(
    async ([size, runs]) => {
      const pieceBytes = Math.round(size / 3600);
      const piece = new Uint8Array(pieceBytes);
      crypto.getRandomValues(piece);
      const blob = new Blob([piece], { type: 'audio/webm;codecs=opus' });
      const { invoke } = globalThis.__zelmarIpc;
      const { blobToBase64 } = globalThis.__zelmarRecorder;
      const appendCosts = [];
      const stops = [];
      for (let run = 0; run < runs; run++) {
        const path = await invoke('create_temp_recording', { extension: 'webm', systemPath: null });
        for (let i = 0; i < 3599; i++) {
          const started = performance.now();
          await invoke('append_temp_audio', { path, audioBase64: await blobToBase64(blob) });
          if (run === 0) appendCosts.push(performance.now() - started);
        }
        const started = performance.now();
        await invoke('append_temp_audio', { path, audioBase64: await blobToBase64(blob) });
        stops.push(performance.now() - started);
        await invoke('delete_temp_audio', { path });
      }
      return { appendCosts, stops, pieceBytes };
    },
    [RECORDING_BYTES, RUNS],
  );
}

const summary = (values) => `median ${ms(median(values))} (min ${ms(Math.min(...values))}, max ${ms(Math.max(...values))})`;

const mode = process.argv[2] ?? 'all';
if (mode === 'all' || mode === 'stop') {
  const run = await start();
  await installPageCode(run.page);
  const appended = await stopByAppending(run.page);
  console.log(`Stop to temp path, 60 minutes written piece by piece (${appended.pieceBytes} B a second), ${RUNS} runs:`);
  console.log(`  Stop (last piece)  ${summary(appended.stops)}`);
  console.log(`  one piece appended ${summary(appended.appendCosts)} over ${appended.appendCosts.length} pieces (page base64 + bridge + native write)`);
  const rows = await stopToPath(run.page);
  console.log(`Former Stop, the whole ${(RECORDING_BYTES / 1e6).toFixed(0)} MB through save_temp_audio, ${RUNS} runs:`);
  console.log(`  total     ${summary(rows.map((r) => r.total))}`);
  console.log(`  base64    ${summary(rows.map((r) => r.base64))}`);
  console.log(`  bridge    ${summary(rows.map((r) => r.bridge))} (save_temp_audio round trip)`);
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
  const samples = [];
  for (let minute = 1; minute <= RECORD_MINUTES; minute++) {
    await sleep(60_000);
    samples.push(rssMiB(renderers));
  }
  console.log(`recording, RSS per minute: ` +
    samples.map((v) => v.toFixed(1)).join(', ') + ' MiB');
  console.log(`  after ${RECORD_MINUTES} min: +${(samples[samples.length - 1] - rest).toFixed(1)} MiB over rest`);
  await run.page.getByRole('button', { name: 'Stop', exact: true }).click();
  await run.page.getByText(/^Recording ready/).waitFor({ timeout: 120_000 });
  await sleep(3000);
  console.log(`  after Stop and save: ${rssMiB(renderers).toFixed(1)} MiB`);
  await run.stop();
}
