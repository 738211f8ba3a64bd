// Small helpers the window's benchmarks share.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
export const ms = (value) => `${value.toFixed(1)} ms`;
// The median of `times` with their least, their most and their number.
export const spread = (times) =>
  `median ${ms(median(times))} (min ${ms(Math.min(...times))}, max ${ms(Math.max(...times))}, ${times.length} runs)`;
export const sleep = (t) => new Promise((resolve) => setTimeout(resolve, t));

export async function freePort() {
  const net = await import('node:net');
  return new Promise((resolve) => {
    const server = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Polls `probe` until it gives a value; fails after `timeout` ms.
export async function until(probe, what, timeout = 60_000) {
  const deadline = Date.now() + timeout;
  while (Date.now() < deadline) {
    try {
      const value = await probe();
      if (value) return value;
    } catch {}
    await sleep(20);
  }
  throw new Error(`timed out waiting for ${what}`);
}

// The window's page over its remote-debugging port, once the app serves it.
export async function connectToPage(chromium, port) {
  const cdp = `http://127.0.0.1:${port}`;
  await until(async () => (await fetch(`${cdp}/json/version`)).ok, 'remote debugging');
  const browser = await chromium.connectOverCDP(cdp, { noDefaults: true });
  const page = await until(
    () => browser.contexts().flatMap((c) => c.pages()).find((p) => p.url().startsWith('zelmar:')),
    'the page',
  );
  return { browser, page };
}

// The environment of an app started with its own data, state and temporary folders under `dir`
// and its remote-debugging port, with `extra` added.
export function privateAppEnv(dir, port, extra = {}) {
  return {
    ...process.env,
    XDG_DATA_HOME: join(dir, 'data'),
    XDG_STATE_HOME: join(dir, 'state'),
    TMPDIR: dir,
    ZELMAR_REMOTE_DEBUG_PORT: String(port),
    ...extra,
  };
}

// Starts `app` with folders of its own (privateAppEnv, under a new temporary folder whose name
// holds `name`), `entries` saved sessions in its history and `extraEnv` added, and connects to its
// page once `readyRole` shows there. `stop` ends the app and removes its folders.
export async function startApp(chromium, app, { name, entries = 0, extraEnv = {}, readyRole }) {
  const dir = mkdtempSync(join(tmpdir(), `zelmar-${name}-bench-`));
  if (entries > 0) writeHistory(dir, entries);
  const port = await freePort();
  const child = spawn(app, [], { env: privateAppEnv(dir, port, extraEnv), stdio: 'ignore' });
  let browser = null;
  const stop = async () => {
    await browser?.close().catch(() => {});
    child.kill('SIGTERM');
    await new Promise((resolve) => child.once('exit', resolve));
    rmSync(dir, { recursive: true, force: true });
  };
  try {
    const connected = await connectToPage(chromium, port);
    browser = connected.browser;
    await connected.page.getByRole(...readyRole).waitFor({ timeout: 60_000 });
    return { child, dir, page: connected.page, stop };
  } catch (error) {
    await stop();
    throw error;
  }
}

// `count` saved sessions of a realistic size (a few hundred words of transcript, a paragraph of
// summary), an hour apart, written into the history folder of the data folder under `dir`.
export function writeHistory(dir, count) {
  const history = join(dir, 'data', 'com.morvalintex.zelmar-zevuruvov', 'history');
  mkdirSync(history, { recursive: true });
  const kinds = ['mic', 'meeting', 'upload', 'typed'];
  const start = Date.UTC(2024, 0, 1);
  for (let i = 0; i < count; i++) {
    const at = new Date(start + i * 3_600_000);
    const stamp = at.toISOString().replace(/[-:T]/g, '').slice(0, 14);
    const id = `${stamp}_${String(i).padStart(8, '0')}-0000-4000-8000-000000000000`;
    const entry = {
      id,
      createdAt: at.toISOString(),
      kind: kinds[i % kinds.length],
      styleId: 'consult',
      styleName: 'Consult summary',
      transcript: `Session ${i}. `.concat('The patient describes the complaint in some detail. '.repeat(40)),
      summary: `Summary ${i}: `.concat('Findings, assessment and the agreed plan. '.repeat(8)),
    };
    writeFileSync(join(history, `${id}.json`), JSON.stringify(entry));
  }
}

// Starts noting the page's long tasks (over 50 ms), kept in the page as [start, duration].
export function recordLongTasks(page) {
  return page.evaluate(() => {
    globalThis.__longTasks = [];
    new PerformanceObserver((list) => {
      for (const task of list.getEntries()) globalThis.__longTasks.push([task.startTime, task.duration]);
    }).observe({ type: 'longtask' });
  });
}

// The long tasks noted that overlap one of `spans` ([from, to] by the page's clock).
export async function longTasksIn(page, spans) {
  const tasks = await page.evaluate(() => globalThis.__longTasks);
  return tasks.filter(([at, length]) => spans.some(([from, to]) => at < to && at + length > from));
}
