// One thing at a time in the recorder: nothing is discarded under a running transcription, and
// no upload starts while a recording is starting.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { test } from 'node:test';

import { after, before, screenshots, until, useWindow } from '../support/app.mjs';
import { holdStandin, openStandin, resetStandin, scriptStandin, standinRequests, untilHeld } from '../support/cloud.mjs';
import { holdSoundServer } from '../support/sound.mjs';
import { tempRecordings, untilClockShows } from '../support/recordings.mjs';
import { pressToStart } from '../support/screen.mjs';

const session = useWindow();
const page = () => session.page;
const button = (name) => page().getByRole('button', { name, exact: true });
const discardButton = () => button('Discard recording (or save first)');
const transcript = () => page().getByRole('textbox', { name: 'Transcript' });

before(async () => {
  await resetStandin();
  await scriptStandin({ transcriptions: { body: { text: 'Kept words.', segments: [] } } });
});
after(() => resetStandin());

test('Discard is not offered while a recording transcribes, and the file stays until discarded after', async () => {
  await transcript().fill('');
  await pressToStart(button('Record'));
  await untilClockShows(page(), 2);
  // The recording's own file, before any copy for the upload exists beside it.
  const [file] = tempRecordings(/^zelmar_zevuruvov_[0-9a-f-]+\.webm$/);
  assert.ok(file && existsSync(file));
  await holdStandin('transcriptions');
  await button('Stop & Transcribe').click();
  await untilHeld('transcriptions');
  await page().getByRole('button', { name: 'Transcribing…' }).waitFor();
  assert.equal(await discardButton().count(), 0, 'no Discard while transcribing');
  await screenshots(page(), 'recorder-transcribing-ready');

  await openStandin('transcriptions');
  await page().getByText('Transcription complete', { exact: true }).waitFor({ timeout: 30_000 });
  assert.equal(await transcript().inputValue(), 'Kept words.');
  assert.equal(existsSync(file), true, 'the recording stays after its transcription');
  await discardButton().click();
  await page().getByRole('alertdialog', { name: 'Discard recording?' }).getByRole('button', { name: 'Discard', exact: true }).click();
  await until(() => !existsSync(file), 'the recording to be deleted');
  assert.equal((await standinRequests('transcriptions')).length, 1);
});

test('Upload cannot start while a meeting is starting', async () => {
  const meeting = button('Record Online Meeting');
  await until(() => meeting.isEnabled(), 'system audio to be supported');
  // With the sound server held still, the meeting's capture waits to start.
  const letGo = holdSoundServer();
  try {
    await pressToStart(meeting);
    await until(async () => (await button('Upload').isDisabled()) && (await button('Record').isDisabled()), 'the starts to be disabled', 10_000);
    await screenshots(page(), 'recorder-starting');
  } finally {
    letGo();
  }
  await page().getByText('Meeting', { exact: true }).waitFor({ timeout: 30_000 });
  await button('Stop').click();
  await page().getByText(/^Recording ready/).waitFor({ timeout: 30_000 });
  await discardButton().click();
  await page().getByRole('alertdialog', { name: 'Discard recording?' }).getByRole('button', { name: 'Discard', exact: true }).click();
  await button('Upload').waitFor();
  assert.equal(await button('Upload').isEnabled(), true);
});
