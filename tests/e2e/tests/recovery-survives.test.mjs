// A recording a crash left behind is offered at the next start whatever stands in the way: its
// age (someone back after a week away), or another user of a shared temporary folder who took
// the name the app's instance lock once had there.
import assert from 'node:assert/strict';
import { chmodSync, chownSync, existsSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { test } from 'node:test';

import { after, env, restartApp, until, useWindow } from '../support/app.mjs';
import { makeLeftoverRecording } from '../support/recordings.mjs';
import { mainScreen, toast } from '../support/screen.mjs';

const session = useWindow();
const page = () => session.page;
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

test('another user’s file under the old lock name in a shared temporary folder holds nothing back', async (t) => {
  if (process.getuid() !== 0) {
    t.skip('planting a file as another user takes root');
    return;
  }
  // A temporary folder shared as /tmp is: sticky, everyone may write to it.
  sharedTmp = mkdtempSync(join(dirname(env.tmpdir), 'shared-tmp-'));
  chmodSync(sharedTmp, 0o1777);
  let path;
  await restartApp(session, {
    crash: true,
    extraEnv: { TMPDIR: sharedTmp },
    beforeStart: () => {
      // The name the app's lock once had there, taken by the other user.
      const planted = join(sharedTmp, `zelmar-zevuruvov-${process.getuid()}.lock`);
      writeFileSync(planted, '');
      chownSync(planted, OTHER_UID, OTHER_UID);
      chmodSync(planted, 0o644);
      path = leaveRecording(sharedTmp, 3 * 3600 * 1000);
    },
  });
  await mainScreen(page());
  await banner()
    .getByText('The app closed unexpectedly 3 hours ago. Your 1½-minute recording was kept safe.', { exact: true })
    .waitFor({ timeout: 30_000 });
  await discardOffered(path);
  assert.equal(existsSync(join(sharedTmp, `zelmar-zevuruvov-${process.getuid()}.lock`)), true, 'the other user’s file is not ours to remove');
});
