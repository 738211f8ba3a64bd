// Online meetings in the real window: what the computer plays (a tone into the default output,
// the sound server's null sink) and the fake microphone, mixed, split and transcribed as two sides.
import assert from 'node:assert/strict';
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { test } from 'node:test';

import { after, before, env, restartApp, screenshots, until, useWindow } from '../support/app.mjs';
import { resetStandin, scriptStandin, standinRequests } from '../support/cloud.mjs';
import { answerDialog, appWithShortMixes, playTone } from '../support/desktop.mjs';
import { audioFacts, partOf, tempRecordings, untilClockShows } from '../support/recordings.mjs';
import { mainScreen, pressToStart } from '../support/screen.mjs';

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

// Five lines in time order when heard together: the microphone also picked up the other side's
// answer (at 3 s), which the echo filter drops.
const MIC_SIDE = {
  body: {
    text: 'Good morning, can you hear me? Yes, loud and clear, thanks. Let us start with the budget. Thanks, talk soon.',
    segments: [
      { start: 0, end: 2, text: 'Good morning, can you hear me?' },
      { start: 3, end: 5, text: 'Yes, loud and clear, thanks.' },
      { start: 6, end: 8, text: 'Let us start with the budget.' },
      { start: 12, end: 14, text: 'Thanks, talk soon.' },
    ],
  },
};
const OTHER_SIDE = {
  body: {
    text: 'Yes, loud and clear, thanks. The budget is on track.',
    segments: [
      { start: 3, end: 5, text: 'Yes, loud and clear, thanks.' },
      { start: 9, end: 11, text: 'The budget is on track.' },
    ],
  },
};
const IN_TIME_ORDER = [
  '[person 1] Good morning, can you hear me?',
  '[person 2] Yes, loud and clear, thanks.',
  '[person 1] Let us start with the budget.',
  '[person 2] The budget is on track.',
  '[person 1] Thanks, talk soon.',
].join('\n');

test("a meeting whose other side fails keeps the microphone side's text; Transcribe sends that side alone and merges it in time order", async () => {
  await resetStandin();
  await scriptStandin({
    transcriptions_by_file: { _micsplit: MIC_SIDE, _syssplit: { status: 500, body: { error: { message: 'upstream timeout' } } } },
  });
  await transcript().fill('Notes typed before the meeting.');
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
  assert.equal(
    await transcript().inputValue(),
    `Notes typed before the meeting.\n\n[person 1] ${MIC_SIDE.body.text}`,
  );
  await page().getByText("The other participant's side is still to be transcribed.", { exact: true }).waitFor();
  await screenshots(page(), 'recorder-meeting-side-left');
  assert.equal((await standinRequests('transcriptions')).length, 2);

  // The stand-in forgets what it received, and now answers the other side too.
  await resetStandin();
  await scriptStandin({ transcriptions_by_file: { _micsplit: MIC_SIDE, _syssplit: OTHER_SIDE } });
  await button('Transcribe').click();
  await toast('Meeting transcription complete').waitFor({ timeout: 60_000 });
  // The partial block is replaced by the meeting as a whole; what was there before stays.
  assert.equal(await transcript().inputValue(), `Notes typed before the meeting.\n\n${IN_TIME_ORDER}`);
  const again = await standinRequests('transcriptions');
  assert.equal(again.length, 1, 'one upload');
  assert.match(partOf(again[0], 'file').filename, /_syssplit\.mp3$/);
  await page().getByText(/still to be transcribed/).waitFor({ state: 'detached' });

  // The same meeting transcribed in one go reads the same.
  await transcript().fill('');
  await button('Transcribe').click();
  await until(async () => (await transcript().inputValue()) !== '', 'the transcript', 60_000);
  assert.equal(await transcript().inputValue(), IN_TIME_ORDER);
  assert.equal((await standinRequests('transcriptions')).length, 3);
  await discardReady();
});

// Fault: ffmpeg cut the mix to 1 s of a 6 s meeting, and Stop & Transcribe sent both halves of it.
test('a mix that comes out short is not sent: the note says what is missing, and Save Copy writes both tracks', async () => {
  const wrapped = mkdtempSync(join(tmpdir(), 'zelmar-short-mix-'));
  const copies = mkdtempSync(join(tmpdir(), 'zelmar-short-mix-copies-'));
  try {
    await restartApp(session, { program: appWithShortMixes(wrapped, 1) });
    await mainScreen(page());
    await resetStandin();
    await scriptStandin({ transcriptions_by_file: { _micsplit: MIC_SIDE, _syssplit: OTHER_SIDE } });
    const earlier = tempRecordings(/^zelmar_zevuruvov_/);
    const stopTone = playTone();
    try {
      await recordMeeting(6);
      await button('Stop & Transcribe').click();
      await page().getByText('Recording ready (0:01)', { exact: true }).waitFor({ timeout: 60_000 });
    } finally {
      stopTone();
    }
    const note = await page().getByText(/^Incomplete: /).textContent();
    assert.match(
      note,
      /^Incomplete: the merged meeting lacks [4-9] s of what was recorded\. Transcribe sends the shortened meeting\. Both tracks are kept: Save Copy writes them beside it\.$/,
    );
    await screenshots(page(), 'recorder-meeting-short-mix');
    assert.equal(await button('Transcribe').isEnabled(), true);
    assert.deepEqual(await standinRequests('transcriptions'), []);
    const made = tempRecordings(/^zelmar_zevuruvov_/, [...earlier, env.leftover]).map((path) => basename(path));
    assert.equal(made.filter((name) => name.includes('split')).length, 0, 'the mix was not split');

    await button('Save Copy').click();
    await answerDialog('Save As', { text: join(copies, 'meeting.m4a') });
    await toast('Recording saved').waitFor();
    const written = readdirSync(copies).sort();
    assert.deepEqual(written.map((name) => name.replace(/\.(webm|ogg|m4a)$/, '.*')), ['meeting (other side).wav', 'meeting (your side).*', 'meeting.*']);
    const seconds = (name) => audioFacts(join(copies, name)).seconds;
    const mix = seconds('meeting.m4a');
    const own = seconds(written.find((name) => name.startsWith('meeting (your side)')));
    assert.ok(mix < 1.5, `the mix holds ${mix} s`);
    assert.ok(own >= 5, `your side holds ${own} s`);
    assert.ok(seconds('meeting (other side).wav') >= 5, 'the other side is whole');
    await discardReady();
    assert.deepEqual(await standinRequests('transcriptions'), []);
  } finally {
    await restartApp(session);
    rmSync(wrapped, { recursive: true, force: true });
    rmSync(copies, { recursive: true, force: true });
  }
});
