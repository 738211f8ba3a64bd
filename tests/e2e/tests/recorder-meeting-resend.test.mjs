// A meeting whose other side fails, sent again from the ready view, in the real window: a side
// that fails again says which side and that Transcribe tries again; the side that comes back
// completes the block the first side added, in its place while it stands as added, and below
// it, saying so, when the user corrected a word in it first.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { after, before, screenshots, until, useWindow } from '../support/app.mjs';
import { resetStandin, scriptStandin, standinRequests } from '../support/cloud.mjs';
import { partOf, untilClockShows } from '../support/recordings.mjs';
import { pressToStart, toast } from '../support/screen.mjs';

const session = useWindow();
const page = () => session.page;
const button = (name) => page().getByRole('button', { name, exact: true });
const transcript = () => page().getByRole('textbox', { name: 'Transcript' });

const MINE = 'Good morning, the budget is on track.';
const THEIRS = 'Thanks, talk soon.';
const side = (start, text) => ({ body: { text, segments: [{ start, end: start + 1, text }] } });
const failing = { status: 500, body: { error: { message: 'upstream timeout' } } };
const WHOLE = `[person 1] ${MINE}\n[person 2] ${THEIRS}`;

before(() => resetStandin());
after(() => resetStandin());

async function meetingWithOtherSideFailing() {
  await resetStandin();
  await scriptStandin({ transcriptions_by_file: { _micsplit: side(0, MINE), _syssplit: failing } });
  await transcript().fill('Notes typed before the meeting.');
  const meeting = button('Record Online Meeting');
  await until(() => meeting.isEnabled(), 'system audio to be supported');
  await pressToStart(meeting);
  await page().getByText('Meeting', { exact: true }).waitFor();
  await untilClockShows(page(), 1);
  await button('Stop & Transcribe').click();
  await page().getByText("The other participant's side is still to be transcribed.", { exact: true }).waitFor({ timeout: 60_000 });
  assert.equal(await transcript().inputValue(), `Notes typed before the meeting.\n\n[person 1] ${MINE}`);
}

// The stand-in forgets what it was told and received, and now answers the other side too.
async function answerBothSides() {
  await resetStandin();
  await scriptStandin({ transcriptions_by_file: { _micsplit: side(0, MINE), _syssplit: side(2, THEIRS) } });
}

async function discardReady() {
  await button('Discard recording (or save first)').click();
  await page().getByRole('alertdialog', { name: 'Discard recording?' }).getByRole('button', { name: 'Discard', exact: true }).click();
  await button('Record').waitFor();
}

test('a side that fails again says so plainly; once it comes back the block as added is replaced', async () => {
  await meetingWithOtherSideFailing();
  await button('Transcribe').click();
  const again = toast(page(), "The other participant's side failed again.");
  await again.waitFor({ timeout: 60_000 });
  const said = await again.textContent();
  assert.doesNotMatch(said, /127\.0\.0\.1|http|upstream/, `no raw error with an address: ${said}`);
  assert.match(said, /press Transcribe to try that side again/);
  assert.equal(await transcript().inputValue(), `Notes typed before the meeting.\n\n[person 1] ${MINE}`);
  await page().getByText("The other participant's side is still to be transcribed.", { exact: true }).waitFor();

  await answerBothSides();
  await button('Transcribe').click();
  await toast(page(), 'Meeting transcription complete').waitFor({ timeout: 60_000 });
  assert.equal(await transcript().inputValue(), `Notes typed before the meeting.\n\n${WHOLE}`);
  const resent = await standinRequests('transcriptions');
  assert.deepEqual(resent.map((r) => partOf(r, 'file').filename.replace(/^.*_meeting_/, '')), ['syssplit.mp3']);
  await discardReady();
});

test('a block the user corrected stays; the full meeting goes below it, and the page says so', async () => {
  await meetingWithOtherSideFailing();
  // The user corrects the last word of the microphone side's block, at the end of the transcript.
  await transcript().click();
  await page().keyboard.press('Control+End');
  for (let i = 0; i < 'track.'.length; i++) await page().keyboard.press('Backspace');
  await page().keyboard.type('course.');
  const corrected = `Notes typed before the meeting.\n\n[person 1] Good morning, the budget is on course.`;
  await until(async () => (await transcript().inputValue()) === corrected, 'the correction in the transcript');

  await answerBothSides();
  await button('Transcribe').click();
  await toast(page(), 'Your edited text was kept; the full meeting was added below').waitFor({ timeout: 60_000 });
  assert.equal(await transcript().inputValue(), `${corrected}\n\n${WHOLE}`);
  assert.equal(await toast(page(), 'Meeting transcription complete').count(), 0, 'one message');
  await screenshots(page(), 'recorder-meeting-edited-kept');
  await discardReady();
});
