// Files dragged from another desktop window and dropped onto the app's window.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { after, before, env, restartApp, screenshots, until, useWindow } from '../support/app.mjs';
import { resetStandin, scriptStandin, standinRequests } from '../support/cloud.mjs';
import { partOf, untilClockShows } from '../support/recordings.mjs';
import { answerDialog, dragFilesOntoWindow } from '../support/desktop.mjs';
import { mainScreen, pressToStart } from '../support/screen.mjs';

const session = useWindow();
const page = () => session.page;
const button = (name) => page().getByRole('button', { name, exact: true });
const toast = (text) => page().getByText(text, { exact: true });
const voiceDialog = () => page().getByRole('dialog', { name: 'Voice Count' });

const folder = mkdtempSync(join(env.tmpdir, 'drop-'));
const talk = join(folder, 'talk.MP3');
const notes = join(folder, 'notes.txt');

before(async () => {
  execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'sine=frequency=300:duration=2', '-c:a', 'libmp3lame', '-y', talk]);
  writeFileSync(notes, 'not audio');
  await resetStandin();
  await scriptStandin({ transcriptions: { body: { text: 'Dropped words.', segments: [] } } });
  // A window that has shown no file dialog of its own yet, as after a fresh start.
  await restartApp(session);
  await mainScreen(page());
});
after(() => resetStandin());

const uploads = () => standinRequests('transcriptions');

const overlayShows = async () => {
  await page().getByText('Drop audio file to transcribe', { exact: true }).waitFor();
  await page().getByText('Supported: .mp3, .wav, .m4a, .ogg, .flac, .webm', { exact: true }).waitFor();
};

test('a dropped audio file opens the voice-count dialog; "One voice" transcribes it', async () => {
  // The window has passed the drop on when this resolves; the dialog must follow.
  assert.equal(await dragFilesOntoWindow([notes, talk], { hoverCheck: overlayShows }), 'dropped');
  await voiceDialog().waitFor({ timeout: 10_000 });
  await page().getByText('Drop audio file to transcribe').waitFor({ state: 'detached' });
  await button('One voice').click();
  await toast('Upload transcribed').waitFor({ timeout: 30_000 });
  const all = await uploads();
  assert.equal(all.length, 1);
  assert.equal(partOf(all[0], 'model').data, 'transcribing');
});

// Drops were lost once the window had shown a native file dialog of its own.
for (const [how, answer] of [
  ['cancelled', { key: 'Escape' }],
  ['used', { text: talk }],
]) {
  test(`a drop after the Upload file dialog was ${how} still opens the voice-count dialog`, async () => {
    const sent = (await uploads()).length;
    await button('Upload').click();
    await answerDialog('Open', answer);
    if (answer.text !== undefined) {
      await voiceDialog().waitFor({ timeout: 10_000 });
      await voiceDialog().getByRole('button', { name: 'Close' }).click();
      await voiceDialog().waitFor({ state: 'detached' });
    }
    assert.equal(await dragFilesOntoWindow([talk], { hoverCheck: overlayShows }), 'dropped');
    await voiceDialog().waitFor({ timeout: 10_000 });
    await button('One voice').click();
    await until(async () => (await uploads()).length === sent + 1, 'the dropped file to be uploaded', 30_000);
  });
}

// Fault: the discard question, left open under a dropped file, reopened by itself once that file
// had been transcribed, its focus on "Save & discard".
test('a file dropped over the discard question takes its place for good', async () => {
  await pressToStart(button('Record'));
  await untilClockShows(page(), 2);
  await button('Stop').click();
  await page().getByText(/^Recording ready/).waitFor({ timeout: 30_000 });
  const question = page().getByRole('alertdialog', { name: 'Discard recording?' });
  await button('Discard recording (or save first)').click();
  await question.waitFor();
  assert.equal(await dragFilesOntoWindow([talk], { hoverCheck: overlayShows }), 'dropped');
  await voiceDialog().waitFor({ timeout: 10_000 });
  assert.equal(await question.count(), 0);
  await button('One voice').click();
  await page().getByRole('textbox', { name: 'Transcript' }).click();
  await toast('Upload transcribed').waitFor({ timeout: 30_000 });
  // The recording is ready again once the upload has settled: Transcribe is offered again.
  await until(() => button('Transcribe').isEnabled().catch(() => false), 'the recording to be ready again', 30_000);
  assert.equal(await question.count(), 0);

  // Asked for again, the question comes and does what it says.
  await button('Discard recording (or save first)').click();
  await question.getByRole('button', { name: 'Discard', exact: true }).click();
  await button('Record').waitFor();
});

test('a drop with no accepted file does nothing', async () => {
  const sent = (await uploads()).length;
  await dragFilesOntoWindow([notes], {
    // Any file dragged over the window shows the drop overlay.
    hoverCheck: async () => {
      await page().getByText('Drop audio file to transcribe', { exact: true }).waitFor();
      await screenshots(page(), 'recorder-drop-overlay');
    },
  });
  await page().getByText('Drop audio file to transcribe').waitFor({ state: 'detached' });
  assert.equal(await voiceDialog().count(), 0);
  await until(async () => (await uploads()).length === sent, 'no further upload', 2000);
});
