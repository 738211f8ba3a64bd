// The recorder's credit check as a user meets it: the page believes the credit is used up, the
// user has paid meanwhile, and the service answers its status slowly (held at the stand-in).
// "Record Online Meeting" and Transcribe are busy from the first press and say so; a second
// press does nothing; nothing is sent and no overlay claims a transcription until the credit is
// known. The app runs with a short status refresh for this file and is started again without it.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { after, before, screenshots, until, useWindowStartedWith } from '../support/app.mjs';
import { SHORT_CLOUD_TIMINGS, openStandin, resetStandin, scriptStandin, standinRequests, untilHeld } from '../support/cloud.mjs';
import { untilClockShows } from '../support/recordings.mjs';
import { mainScreen, pressToStart } from '../support/screen.mjs';

const session = useWindowStartedWith(SHORT_CLOUD_TIMINGS);
const page = () => session.page;
const button = (name) => page().getByRole('button', { name, exact: true });
const outOfCredit = () => page().getByRole('dialog', { name: 'Je tegoed is op' });
const balance = (text) => page().getByRole('button', { name: `Balance: €${text}` });

after(() => resetStandin());
before(async () => {
  await mainScreen(page());
  await resetStandin();
  await scriptStandin({ transcriptions: { body: { text: 'Paid for once.', segments: [] } } });
});

// The page learns that the credit is used up; then the payment lands at the service, whose
// status answers wait at the stand-in until `openStandin('me')`.
async function paidWhileStatusHangs() {
  await scriptStandin({ account: { balance: 0, low_balance: true, out_of_credit: true } });
  await balance('0.00').waitFor({ timeout: 20_000 });
  await scriptStandin({ account: { balance: 10 }, hold: ['me'] });
}

// Presses `name` twice, as a hesitant user does, and checks that the first press made it busy:
// disabled and saying what it does; then `checks` what else the screen shows meanwhile. The
// check gives up after 5 s, so everything is read before the pictures are taken.
async function pressTwiceWhileChecking(name, checks, picture) {
  await button(name).click();
  const busy = button('Checking credit…');
  await busy.waitFor({ timeout: 4_000 });
  assert.equal(await busy.isDisabled(), true, 'disabled from the first press');
  await page().mouse.click(...(await centreOf(busy)));
  await checks();
  await screenshots(page(), picture);
}

async function centreOf(locator) {
  const box = await locator.boundingBox();
  return [box.x + box.width / 2, box.y + box.height / 2];
}

// The status stays unanswered past the check's limit: the page keeps what it knew and asks for a
// top-up. The user cancels, the status then answers with the payment, and the next press runs.
async function cancelThenCreditArrives() {
  await outOfCredit().getByRole('button', { name: 'Annuleren' }).click();
  await outOfCredit().waitFor({ state: 'detached' });
  await openStandin('me');
  await balance('10.00').waitFor({ timeout: 20_000 });
}

test('Record Online Meeting is busy while the credit is checked, and a second press starts nothing', async () => {
  const meeting = button('Record Online Meeting');
  await until(() => meeting.isEnabled(), 'system audio to be supported');
  await paidWhileStatusHangs();
  await untilHeld('me');
  await pressTwiceWhileChecking(
    'Record Online Meeting',
    async () => {
      assert.equal(await page().getByRole('status', { name: 'Transcribing audio…' }).count(), 0);
      assert.equal(await button('Record').isDisabled(), true, 'no other start meanwhile');
      assert.equal(await page().getByText('Meeting', { exact: true }).count(), 0, 'no meeting started');
    },
    'recorder-checking-credit-meeting',
  );

  await outOfCredit().waitFor({ timeout: 20_000 });
  assert.equal(await page().getByText('Meeting', { exact: true }).count(), 0, 'no meeting without credit');
  await cancelThenCreditArrives();
  await pressToStart(meeting);
  await page().getByText('Meeting', { exact: true }).waitFor({ timeout: 30_000 });
  await button('Stop').click();
  await page().getByText(/^Recording ready/).waitFor({ timeout: 30_000 });
  await button('Discard recording (or save first)').click();
  await page().getByRole('alertdialog', { name: 'Discard recording?' }).getByRole('button', { name: 'Discard', exact: true }).click();
  await button('Record').waitFor();
});

test('Transcribe is busy while the credit is checked: no overlay claims a transcription, and one upload follows', async () => {
  const transcript = page().getByRole('textbox', { name: 'Transcript' });
  await transcript.fill('');
  await pressToStart(button('Record'));
  await untilClockShows(page(), 1);
  await button('Stop').click();
  await page().getByText(/^Recording ready/).waitFor({ timeout: 30_000 });
  await paidWhileStatusHangs();
  await untilHeld('me');
  const uploads = (await standinRequests('transcriptions')).length;

  const overlay = page().getByRole('status', { name: 'Checking credit…' });
  await pressTwiceWhileChecking(
    'Transcribe',
    async () => {
      assert.equal(await overlay.count(), 1, 'the overlay says what is happening');
      assert.equal(await page().getByText('Transcribing audio…').count(), 0, 'no transcription is claimed');
    },
    'recorder-checking-credit-transcribe',
  );

  await outOfCredit().waitFor({ timeout: 20_000 });
  await button('Transcribe').waitFor();
  assert.equal(await overlay.count(), 0);
  assert.equal((await standinRequests('transcriptions')).length, uploads, 'nothing sent without credit');
  await cancelThenCreditArrives();

  await button('Transcribe').click();
  await until(async () => (await transcript.inputValue()) === 'Paid for once.', 'the transcript', 30_000);
  await page().getByText('Transcription complete', { exact: true }).waitFor();
  assert.equal((await standinRequests('transcriptions')).length, uploads + 1, 'one upload');
  await button('Discard recording (or save first)').click();
  await page().getByRole('alertdialog', { name: 'Discard recording?' }).getByRole('button', { name: 'Discard', exact: true }).click();
  await button('Record').waitFor();
});
