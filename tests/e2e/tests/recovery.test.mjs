// A recording left behind by an abrupt end of the app: the banner at the next start, Discard and
// Recover.
import assert from 'node:assert/strict';
import { existsSync, readdirSync, rmSync, utimesSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { after, env, restartApp, screenshots, until, useWindow } from '../support/app.mjs';
import { answerDialog, isDialogShown } from '../support/desktop.mjs';
import { makeLeftoverRecording } from '../support/recordings.mjs';
import { mainScreen, toast } from '../support/screen.mjs';

const session = useWindow();
const made = [];
after(() => made.forEach((path) => rmSync(path, { force: true })));

// A recording (95 seconds unless told), as a crash would leave it in the temporary directory.
function leaveRecording(seconds = 95) {
  const path = makeLeftoverRecording({ seconds });
  made.push(path);
  return path;
}

const banner = () => session.page.getByRole('region', { name: 'Recording found from an interrupted session' });

// Kills the app and starts it again with only the recordings `leave` makes left over; gives
// what `leave` gave.
async function restartWithLeftovers(leave) {
  let made;
  await restartApp(session, {
    crash: true,
    beforeStart: () => {
      for (const name of readdirSync(env.tmpdir).filter((n) => n.startsWith('zelmar_zevuruvov_')))
        rmSync(join(env.tmpdir, name), { force: true });
      made = leave();
    },
  });
  await mainScreen(session.page);
  return made;
}

// The only recording left: every start keeps each recent one, and the banner would say how many
// more wait.
async function startWithLeftover() {
  const path = await restartWithLeftovers(() => leaveRecording());
  await banner().waitFor();
  await banner()
    .getByText('The app closed unexpectedly just now. Your 1½-minute recording was kept safe.', { exact: true })
    .waitFor();
  return path;
}

test('Discard removes the banner and deletes the recording', async () => {
  const path = await startWithLeftover();
  await banner().getByRole('button', { name: 'Discard' }).click();
  await banner().waitFor({ state: 'detached' });
  await toast(session.page, 'Recording discarded').waitFor();
  await until(() => !existsSync(path), 'the discarded recording to be deleted', 10_000);
});

test('Recover removes the banner, says so and keeps the file', async () => {
  const path = await startWithLeftover();
  await banner().getByRole('button', { name: 'Recover recording' }).click();
  await banner().waitFor({ state: 'detached' });
  await toast(session.page, "Recording restored — press Transcribe when you're ready").waitFor();
  assert.equal(existsSync(path), true);
});

test('a double click on Discard discards only the newest of two, presses nothing below, and the buttons stay in place', async () => {
  const [older, newer] = await restartWithLeftovers(() => {
    const tenMinutesAgo = (Date.now() - 10 * 60_000) / 1000;
    const kept = leaveRecording();
    utimesSync(kept, tenMinutesAgo, tenMinutesAgo);
    return [kept, leaveRecording(3)];
  });
  const { page } = session;
  await banner()
    .getByText('Your 3-second recording was kept safe. 2 interrupted recordings are waiting; this is the newest.')
    .waitFor({ timeout: 30_000 });
  const buttonBoxes = () =>
    Promise.all(['Recover recording', 'Discard'].map((name) => banner().getByRole('button', { name, exact: true }).boundingBox()));
  const first = await buttonBoxes();
  await screenshots(page, 'recovery-banner-two-waiting');

  await banner().getByRole('button', { name: 'Discard', exact: true }).dblclick();
  await banner()
    .getByText('The app closed unexpectedly 10 minutes ago. Your 1½-minute recording was kept safe.', { exact: true })
    .waitFor();
  await until(() => !existsSync(newer), 'the newer recording to be deleted', 10_000);
  try {
    assert.equal(await isDialogShown('Open'), false, 'the second click pressed what lies below the banner');
  } finally {
    if (await isDialogShown('Open')) await answerDialog('Open', { key: 'Escape' });
  }
  assert.deepEqual(await buttonBoxes(), first, 'the buttons moved between the offers');
  assert.equal(existsSync(older), true, 'the older recording is kept');
  assert.equal(await toast(page, 'Recording discarded').count(), 1);
  assert.equal(await toast(page, 'no longer waiting').count(), 0);
});
