// Reaching the running window from the tests: its page over the remote-debugging port, and the
// page's bridge client (ui/src/lib/ipc.ts) put into the page as `globalThis.__zelmarIpc`.
import { createRequire } from 'node:module';
import { join } from 'node:path';

import { after as nodeAfter, afterEach as nodeAfterEach, before as nodeBefore } from 'node:test';

import { chromium } from 'playwright-core';

import { accessibilityViolations, describeViolations } from './accessibility.mjs';
import { runningPid, startApp, stopApp } from './launch.mjs';

export { runningPid };

export const env = {
  cdp: required('ZELMAR_E2E_CDP'),
  // The app's own folder for recordings and every file made from them (in its state folder).
  tmpdir: required('ZELMAR_E2E_TMPDIR'),
  // The temporary directory ($TMPDIR) the app is started with.
  systemTmpdir: required('ZELMAR_E2E_SYSTEM_TMPDIR'),
  data: required('ZELMAR_E2E_DATA'),
  leftover: required('ZELMAR_E2E_LEFTOVER'),
  artifacts: required('ZELMAR_E2E_ARTIFACTS'),
  root: required('ZELMAR_E2E_ROOT'),
  // The file where the run's xdg-open writes each URL the app opened, one a line.
  opened: required('ZELMAR_E2E_OPENED'),
  // The cloud stand-in's base, when it was built and started.
  standin: process.env.ZELMAR_E2E_STANDIN,
};

export const PAGE_URL = 'zelmar://localhost/';

// A file's hooks, run one after another. Node 20 starts a file's top-level hooks without waiting
// for the one before, so a hook that needs the window would run before `useWindow` connected.
// Test files take `before` and `after` from here, not from node:test: `before` hooks run in the
// order they were registered, `after` hooks in the reverse order and the window let go last,
// each once the one before it has ended, and every `after` hook runs even when one failed.
let beforeChain = Promise.resolve();
export function before(fn) {
  nodeBefore(() => (beforeChain = beforeChain.then(() => fn())));
}

const afterHooks = [];
export function after(fn) {
  afterHooks.push(fn);
}
// The windows' connections, closed after every `after` hook: a hook may restart the app and so
// open a new one, and an open connection would keep the test file's process from ending.
const sessions = [];
nodeAfter(async () => {
  await beforeChain.catch(() => undefined);
  const failures = [];
  for (const fn of afterHooks.reverse()) {
    try {
      await fn();
    } catch (error) {
      failures.push(error);
    }
  }
  for (const session of sessions) await session.browser?.close().catch(() => undefined);
  if (failures.length > 0) throw failures[0];
});

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set; run the tests through tests/e2e/run.sh`);
  return value;
}

// Polls `probe` until it returns a value, failing after `ms`.
export async function until(probe, what, ms = 60_000) {
  const deadline = Date.now() + ms;
  let last;
  while (Date.now() < deadline) {
    try {
      const value = await probe();
      if (value) return value;
    } catch (error) {
      last = error;
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${last}` : ''}`);
}

// The window's page, once the app has started and the page has loaded. A busy machine may take
// a while to start the window, and its debugging server may drop a connection while it starts.
export async function connectToWindow() {
  const browser = await until(async () => {
    if (!(await fetch(`${env.cdp}/json/version`)).ok) return null;
    return chromium.connectOverCDP(env.cdp, { noDefaults: true });
  }, 'remote debugging', 120_000);
  const page = await until(
    () => browser.contexts().flatMap((c) => c.pages()).find((p) => p.url() === PAGE_URL),
    'the page of window "main"',
  );
  await page.waitForLoadState('load');
  return { browser, page };
}

let ipcBundle;

async function bundleIpc() {
  const esbuild = createRequire(join(env.root, 'ui', 'package.json'))('esbuild');
  const result = await esbuild.build({
    entryPoints: [join(env.root, 'ui', 'src', 'lib', 'ipc.ts')],
    bundle: true,
    write: false,
    format: 'iife',
    globalName: '__zelmarIpcModule',
    target: 'es2022',
  });
  return result.outputFiles[0].text;
}

// Puts the page's own bridge client into the page. It takes over the web channel's transport,
// which carries one client at a time.
export async function installIpc(page) {
  ipcBundle ??= await bundleIpc();
  await page.evaluate(`(() => { ${ipcBundle}; globalThis.__zelmarIpc = __zelmarIpcModule; })()`);
}

// Ends the running app (as a crash would with `crash`) and starts it again, `extraEnv` added to
// its environment; the data folder and temporary directory stay, changed by `beforeStart` while
// no app runs; `program`: another copy of the executable to start (see launch.mjs). Gives the new
// window's session.
export async function restartApp(session, { crash = false, extraEnv = {}, beforeStart, program } = {}) {
  await session.browser?.close().catch(() => undefined);
  await stopApp({ signal: crash ? 'SIGKILL' : 'SIGTERM' });
  await beforeStart?.();
  startApp(extraEnv, program);
  Object.assign(session, await connectToWindow());
  return session;
}

// Connects the tests of one file to the window: `session.page` once `before` has run, on a page
// loaded afresh, with the page's bridge client put in only when `withIpc` is true (it takes the
// channel over from the page's own interface).
export function useWindow({ withIpc = false } = {}) {
  const session = {};
  before(async () => {
    Object.assign(session, await connectToWindow());
    await session.page.reload({ waitUntil: 'load' });
    if (withIpc) await installIpc(session.page);
  });
  // What the window showed when a test failed, for reading the failure afterwards.
  nodeAfterEach(async (t) => {
    if (t.passed || !session.page) return;
    const name = `failed-${t.name.replace(/[^A-Za-z0-9]+/g, '-').slice(0, 80)}.png`;
    await session.page.screenshot({ path: join(env.artifacts, name) }).catch(() => undefined);
  });
  sessions.push(session);
  return session;
}

// The window of a file whose tests need the app started with `extraEnv` (shorter waits, say):
// `prepare` runs, then the app starts again with it; once the file is done, `cleanup` runs and
// the app starts once more with its own environment, so the next file finds it as usual.
export function useWindowStartedWith(extraEnv, { prepare, cleanup } = {}) {
  let restarted = false;
  // After hooks run last-registered first: this one runs once the window is closed.
  after(async () => {
    await cleanup?.();
    if (!restarted) return;
    // The next file connects to the new instance itself.
    await session.browser?.close().catch(() => undefined);
    await stopApp();
    startApp();
  });
  const session = useWindow();
  before(async () => {
    await prepare?.();
    restarted = true;
    await restartApp(session, { extraEnv });
  });
  return session;
}

// Calls `method` of the page's client and settles it as {ok: true, value: result} or
// {ok: false, value: rejection}.
function settledCall(page, method, name, args) {
  return page.evaluate(
    ([m, n, a]) =>
      globalThis.__zelmarIpc[m](n, a).then(
        (value) => ({ ok: true, value }),
        (value) => ({ ok: false, value }),
      ),
    [method, name, args],
  );
}

// A command through the page's client, settled.
export const invokeIn = (page, command, args = {}) => settledCall(page, 'invoke', command, args);

// A facility operation through the page's client, settled.
export const facilityIn = (page, operation, args = {}) =>
  settledCall(page, 'callFacility', operation, args);

// Waits for the next frame and for every animation of the page that ends to end.
function settled(page) {
  return page.evaluate(async () => {
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    const finite = document.getAnimations().filter((a) => a.effect?.getComputedTiming().endTime !== Infinity);
    await Promise.all(finite.map((a) => a.finished.catch(() => undefined)));
  });
}

// Keeps a picture of the window as it is now, in the light and the dark scheme, as
// `<name>-light.png` and `<name>-dark.png` under the run's artifacts, and checks each scheme's
// view with the accessibility checker: a serious or critical finding fails the test, after both
// pictures are kept. The scheme is switched for the picture only; the page is left in the scheme
// it had.
export async function screenshots(page, name) {
  const findings = [];
  for (const scheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme: scheme });
    // Let the new scheme's styles reach the screen, and the colours and openings that ease in
    // end, before the picture is taken and the colours are measured.
    await settled(page);
    await page.screenshot({ path: join(env.artifacts, `${name}-${scheme}.png`) });
    let violations = await accessibilityViolations(page);
    if (violations.length > 0) {
      // A change of the view that began after the picture (a wait that ran out, on a busy
      // machine) eases its colours in as well: the checker judges them once they have come to rest.
      await settled(page);
      violations = await accessibilityViolations(page);
    }
    if (violations.length > 0) findings.push(`${name}, ${scheme} scheme:\n${describeViolations(violations)}`);
  }
  await page.emulateMedia({ colorScheme: null });
  if (findings.length > 0) {
    throw new Error(`serious or critical accessibility violations in\n${findings.join('\n')}`);
  }
}
