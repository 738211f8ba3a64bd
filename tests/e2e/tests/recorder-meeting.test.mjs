// Online meetings in the real window: what the computer plays (a tone into the default output,
// the sound server's null sink) and the fake microphone, mixed, split and transcribed as two sides.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { after, before, env, screenshots, until, useWindow } from '../support/app.mjs';
import { resetStandin, scriptStandin, standinRequests } from '../support/cloud.mjs';
import { playTone } from '../support/desktop.mjs';
import { partOf, tempRecordings, untilClockShows } from '../support/recordings.mjs';
import { pressToStart } from '../support/screen.mjs';

const session = useWindow();
const page = () => session.page;
const button = (name) => page().getByRole('button', { name, exact: true });
const transcript = () => page().getByRole('textbox', { name: 'Transcript' });
const toast = (text) => page().getByText(text, { exact: true });

const side = (start, text) => ({ body: { text, segments: [{ start, end: start + 2, text }] } });

before(async () => {
  await resetStandin();
  await scriptStandin({
    transcriptions_by_file: {
      _micsplit: side(0, 'Good morning, can you hear me?'),
      _syssplit: side(3, 'Yes, loud and clear.'),
    },
  });
});
after(() => resetStandin());

async function discardReady() {
  await button('Discard recording (or save first)').click();
  await page().getByRole('alertdialog', { name: 'Discard recording?' }).getByRole('button', { name: 'Discard', exact: true }).click();
  await button('Record').waitFor();
}

async function recordMeeting(seconds) {
  const meeting = button('Record Online Meeting');
  await until(() => meeting.isEnabled(), 'system audio to be supported');
  await pressToStart(meeting);
  await page().getByText('Meeting', { exact: true }).waitFor();
  await untilClockShows(page(), seconds);
}

test('a meeting with the other side playing is mixed, split into two uploads and merged by speaker', async () => {
  const earlier = tempRecordings(/^zelmar_zevuruvov_/);
  const made = () => tempRecordings(/^zelmar_zevuruvov_/, [...earlier, env.leftover]);
  const stopTone = playTone();
  try {
    await recordMeeting(3);
    await screenshots(page(), 'recorder-meeting');
    await button('Stop & Transcribe').click();
    await until(async () => (await transcript().inputValue()) !== '', 'the transcript', 60_000);
  } finally {
    stopTone();
  }
  assert.equal(await transcript().inputValue(), '[person 1] Good morning, can you hear me?\n[person 2] Yes, loud and clear.');
  await toast('Meeting transcription complete').waitFor();
  assert.equal(await toast(/The other participant's audio is silent/).count(), 0);

  const uploads = await standinRequests('transcriptions');
  assert.deepEqual(uploads.map((u) => partOf(u, 'file').filename.replace(/^.*_meeting_/, '')).sort(), ['micsplit.mp3', 'syssplit.mp3']);
  assert.ok(uploads.every((u) => partOf(u, 'model').data === 'transcribing'));

  // The mix is the ready recording; its two sources and the two halves are gone.
  await until(() => made().length === 1, 'only the mix to remain', 10_000);
  assert.match(made()[0], /_meeting\.m4a$/);
  await discardReady();
});

test('a meeting with nothing playing warns that the other side is silent and still mixes', async () => {
  const earlier = tempRecordings(/^zelmar_zevuruvov_/);
  const made = () => tempRecordings(/^zelmar_zevuruvov_/, [...earlier, env.leftover]);
  await transcript().fill('');
  await recordMeeting(2);
  await button('Stop & Transcribe').click();
  await toast(
    "The other participant's audio is silent — check that the meeting is playing through this computer's default output device (Linux captures whatever that device plays)",
  ).waitFor({ timeout: 30_000 });
  // Transcribed as a meeting: the mix went ahead all the same. The toast saying so may still be
  // the last test's; the transcript is this one's.
  await until(async () => (await transcript().inputValue()) !== '', 'the transcript', 60_000);
  assert.match(await transcript().inputValue(), /^\[person 1\] .*\n\[person 2\] /);
  await toast('Meeting transcription complete').waitFor();
  await discardReady();
  await until(() => made().length === 0, 'no recording to remain', 10_000);
});

test('after a meeting is discarded, the next recording is one plain upload without speaker labels', async () => {
  await scriptStandin({
    transcriptions: { body: { text: 'Just me talking.', segments: [{ start: 0, end: 2, text: 'Just me talking.' }] } },
  });
  await transcript().fill('');
  await recordMeeting(2);
  await button('Stop').click();
  await page().getByText(/^Recording ready/).waitFor({ timeout: 30_000 });
  await discardReady();

  const uploadsBefore = (await standinRequests('transcriptions')).length;
  await pressToStart(button('Record'));
  await untilClockShows(page(), 2);
  await button('Stop').click();
  await page().getByText(/^Recording ready/).waitFor();
  await button('Transcribe').click();
  await until(async () => (await transcript().inputValue()) === 'Just me talking.', 'the transcript', 30_000);
  await toast('Transcription complete').waitFor();
  const uploads = (await standinRequests('transcriptions')).slice(uploadsBefore);
  assert.equal(uploads.length, 1, 'one upload');
  assert.doesNotMatch(partOf(uploads[0], 'file').filename, /split/);
  await discardReady();
});

test("a meeting whose other side fails keeps the microphone side's text, and Transcribe sends that side alone", async () => {
  await resetStandin();
  await scriptStandin({
    transcriptions_by_file: {
      _micsplit: side(0, 'Good morning, can you hear me?'),
      _syssplit: { status: 500, body: { error: { message: 'upstream timeout' } } },
    },
  });
  await transcript().fill('');
  const stopTone = playTone();
  try {
    await recordMeeting(2);
    await button('Stop & Transcribe').click();
    await page()
      .getByText(/^Only your side was transcribed: the other participant's side failed \(.*upstream timeout.*\)\. Press Transcribe to send that side again\.$/)
      .waitFor({ timeout: 60_000 });
  } finally {
    stopTone();
  }
  assert.equal(await transcript().inputValue(), '[person 1] Good morning, can you hear me?');
  await page().getByText("The other participant's side is still to be transcribed.", { exact: true }).waitFor();
  await screenshots(page(), 'recorder-meeting-side-left');
  assert.equal((await standinRequests('transcriptions')).length, 2);

  // The stand-in forgets what it received, and now answers the other side too.
  await resetStandin();
  await scriptStandin({
    transcriptions_by_file: {
      _micsplit: side(0, 'Good morning, can you hear me?'),
      _syssplit: side(3, 'Yes, loud and clear.'),
    },
  });
  await button('Transcribe').click();
  await toast('Meeting transcription complete').waitFor({ timeout: 60_000 });
  assert.equal(await transcript().inputValue(), '[person 1] Good morning, can you hear me?\n\n[person 2] Yes, loud and clear.');
  const again = await standinRequests('transcriptions');
  assert.equal(again.length, 1, 'one upload');
  assert.match(partOf(again[0], 'file').filename, /_syssplit\.mp3$/);
  await discardReady();
});
