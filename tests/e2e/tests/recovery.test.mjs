// A recording left behind by an abrupt end of the app: the banner at the next start, Discard and
// Recover.
import assert from 'node:assert/strict';
import { existsSync, readdirSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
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

// A meeting cut off before its other side reached the disk: beside the microphone's track, a
// system track that is a WAV header and nothing more.
function leaveMeetingWithoutOtherSide() {
  const mic = leaveRecording();
  const system = mic.replace(/\.webm$/, '_system.wav');
  const header = Buffer.alloc(44);
  header.write('RIFF', 0);
  header.writeUInt32LE(36, 4);
  header.write('WAVEfmt ', 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(2, 22);
  header.writeUInt32LE(48_000, 24);
  header.writeUInt32LE(48_000 * 4, 28);
  header.writeUInt16LE(4, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36);
  writeFileSync(system, header);
  made.push(system);
  return { mic, system };
}

test('a meeting whose other side was lost is offered as your side, and recovered so', async () => {
  const { mic, system } = await restartWithLeftovers(leaveMeetingWithoutOtherSide);
  const { page } = session;
  await banner()
    .getByText(
      "The app closed unexpectedly just now. Your 1½-minute recording was kept safe. It was a meeting: only your side was kept; the other participant's side was lost.",
      { exact: true },
    )
    .waitFor({ timeout: 30_000 });
  await screenshots(page, 'recovery-banner-lost-side');

  await banner().getByRole('button', { name: 'Recover recording' }).click();
  await banner().waitFor({ state: 'detached' });
  await page.getByText("Incomplete: the other participant's side was lost. Transcribe sends your side only.", { exact: true }).waitFor();
  await screenshots(page, 'recorder-ready-lost-side');
  assert.equal(existsSync(mic), true, 'your side is kept');
  await until(() => !existsSync(system), 'the empty track to go with the settled offer', 10_000);

  await page.getByRole('button', { name: 'Discard recording (or save first)' }).click();
  await page.getByRole('alertdialog', { name: 'Discard recording?' }).getByRole('button', { name: 'Discard', exact: true }).click();
  await until(() => !existsSync(mic), 'Discard to delete your side', 10_000);
});
