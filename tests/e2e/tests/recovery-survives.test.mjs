// A recording a crash left behind is offered at the next start whatever stands in the way: its
// age (someone back after a week away), a reboot that empties the temporary and runtime folders,
// files of our names that another user left in the shared temporary folder, or a second start
// of the app from another environment while a window records.
import assert from 'node:assert/strict';
import { chmodSync, chownSync, existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { after, env, restartApp, until, useWindow } from '../support/app.mjs';
import { launchSettings, startApp } from '../support/launch.mjs';
import { audioFacts, makeLeftoverRecording, readyLength, tempRecordings, untilClockShows } from '../support/recordings.mjs';
import { mainScreen, pressToStart, toast } from '../support/screen.mjs';

const session = useWindow();
const page = () => session.page;
const button = (name) => page().getByRole('button', { name, exact: true });
const banner = () => page().getByRole('region', { name: 'Recording found from an interrupted session' });
const DAY_MS = 24 * 3600 * 1000;
// Another local user.
const OTHER_UID = 65534;

const made = [];
let sharedTmp;
after(async () => {
  made.forEach((path) => rmSync(path, { force: true }));
  // The next file meets the app with the run's own temporary folder again.
  if (sharedTmp) {
    await restartApp(session);
    rmSync(sharedTmp, { recursive: true, force: true });
  }
});

// A 95-second recording, as a crash leaves it in `dir`, last written `ageMs` ago.
function leaveRecording(dir, ageMs) {
  const path = makeLeftoverRecording({ dir, ageMs });
  made.push(path);
  return path;
}

function clearRecordings(dir) {
  for (const name of readdirSync(dir).filter((n) => n.startsWith('zelmar_zevuruvov_'))) rmSync(join(dir, name), { force: true });
}

async function discardOffered(path) {
  await banner().getByRole('button', { name: 'Discard', exact: true }).click();
  await banner().waitFor({ state: 'detached' });
  await toast(page(), 'Recording discarded').waitFor();
  await until(() => !existsSync(path), 'the discarded recording to be deleted', 10_000);
}

test('a recording a crash left 8 days ago is offered at the next starts until it is discarded', async () => {
  let path;
  await restartApp(session, {
    crash: true,
    beforeStart: () => {
      clearRecordings(env.tmpdir);
      path = leaveRecording(env.tmpdir, 8 * DAY_MS);
    },
  });
  await mainScreen(page());
  const offer = 'The app closed unexpectedly 8 days ago. Your 1½-minute recording was kept safe.';
  await banner().getByText(offer, { exact: true }).waitFor({ timeout: 30_000 });

  // Left alone, it is still there at the start after.
  await restartApp(session);
  await mainScreen(page());
  await banner().getByText(offer, { exact: true }).waitFor({ timeout: 30_000 });
  assert.equal(existsSync(path), true);

  await discardOffered(path);
});

// What a boot clears: everything in the temporary folder, and whatever the app had in the runtime
// folder (the sound server's socket, not the app's, stays for the next start).
function reboot() {
  for (const name of readdirSync(env.systemTmpdir)) rmSync(join(env.systemTmpdir, name), { recursive: true, force: true });
  const runtime = process.env.XDG_RUNTIME_DIR;
  for (const name of readdirSync(runtime).filter((n) => /zelmar/i.test(n))) rmSync(join(runtime, name), { recursive: true, force: true });
}

test('a recording running at a power cut is offered with its length after the reboot', async () => {
  await mainScreen(page());
  const clickedAt = Date.now();
  await pressToStart(button('Record'));
  await untilClockShows(page(), 6);
  const ran = (Date.now() - clickedAt) / 1000;
  const [recording] = tempRecordings(/^zelmar_zevuruvov_[0-9a-f-]{36}\.(webm|ogg)$/);
  assert.ok(recording, 'the recording is in the app’s own folder while it runs');
  made.push(recording);
  await restartApp(session, { crash: true, beforeStart: reboot });
  await mainScreen(page());
  const text = await banner().getByText(/was kept safe/).textContent({ timeout: 30_000 });
  const seconds = Number(/Your (\d+)-second recording was kept safe/.exec(text)?.[1] ?? NaN);
  // At most the piece on its way is lost.
  assert.ok(seconds >= 5 && seconds <= Math.ceil(ran) + 1, `${seconds} s offered after ${ran} s of recording (${text})`);
  await discardOffered(recording);
});

test('a second start without a runtime folder beside a window that records leaves the recording whole', async () => {
  const { log } = launchSettings();
  const skipped = '[zelmar-zevuruvov] startup sweep: skipped, another instance is running';
  const said = () => readFileSync(log, 'utf8').split(skipped).length - 1;
  const saidBefore = said();
  await pressToStart(button('Record'));
  // From su, sudo -u or a unit: no runtime folder, and no debugging port of the first window's.
  const second = startApp({ XDG_RUNTIME_DIR: undefined, ZELMAR_REMOTE_DEBUG_PORT: undefined });
  try {
    await until(() => said() > saidBefore, 'the second start to find the first one running', 60_000);
    await untilClockShows(page(), 8);
  } finally {
    process.kill(-second, 'SIGKILL');
  }
  await button('Stop').click();
  const ready = await readyLength(page());
  assert.ok(ready.seconds >= 8, `Stop gave ${ready.text}`);
  const [recording] = tempRecordings(/^zelmar_zevuruvov_[0-9a-f-]{36}\.(webm|ogg)$/);
  assert.ok(recording, 'the recording is still there');
  assert.ok(audioFacts(recording).seconds >= 7.5, `the file holds ${audioFacts(recording).seconds} s`);
  await button('Discard recording (or save first)').click();
  await page().getByRole('alertdialog', { name: 'Discard recording?' }).getByRole('button', { name: 'Discard', exact: true }).click();
  await until(() => !existsSync(recording), 'the recording to be deleted');
});

test('files of our names in a shared temporary folder are neither offered nor swept, ours still are', async () => {
  // A temporary folder shared as /tmp is: sticky, everyone may write to it. What lies there is no
  // longer the app's: it keeps its recordings in a folder of its own.
  sharedTmp = mkdtempSync(join(env.systemTmpdir, 'shared-tmp-'));
  chmodSync(sharedTmp, 0o1777);
  const theirs = [join(sharedTmp, `zelmar-zevuruvov-${process.getuid()}.lock`), join(sharedTmp, 'zelmar_zevuruvov_theirs_chunk_1.wav')];
  let path;
  let stranger;
  await restartApp(session, {
    crash: true,
    extraEnv: { TMPDIR: sharedTmp },
    beforeStart: () => {
      for (const file of theirs) writeFileSync(file, '');
      // Another local user's, where there is one to be.
      if (process.getuid() === 0) for (const file of theirs) chownSync(file, OTHER_UID, OTHER_UID);
      stranger = makeLeftoverRecording({ dir: sharedTmp, ageMs: 3600 * 1000 });
      path = leaveRecording(env.tmpdir, 3 * 3600 * 1000);
    },
  });
  await mainScreen(page());
  await banner()
    .getByText('The app closed unexpectedly 3 hours ago. Your 1½-minute recording was kept safe.', { exact: true })
    .waitFor({ timeout: 30_000 });
  await discardOffered(path);
  for (const file of [...theirs, stranger]) assert.equal(existsSync(file), true, `${file} is not the app’s to remove`);
});
