// Recording the microphone in the real window: the fake capture device plays a spoken clip.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdtempSync, readFileSync, statSync } from 'node:fs';
import { basename, join } from 'node:path';
import { test } from 'node:test';

import { after, before, env, screenshots, until, useWindow } from '../support/app.mjs';
import { resetStandin, scriptStandin, standinRequests } from '../support/cloud.mjs';
import { answerDialog } from '../support/desktop.mjs';
import { audioFacts, decodeErrors, partOf, readyLength, tempRecordings, untilClockShows } from '../support/recordings.mjs';
import { pressToStart, toastsFrom } from '../support/screen.mjs';

const session = useWindow();
const page = () => session.page;
const button = (name) => page().getByRole('button', { name, exact: true });
const transcript = () => page().getByRole('textbox', { name: 'Transcript' });
const toast = (text) => page().getByText(text, { exact: true });
const copies = mkdtempSync(join(env.tmpdir, 'copies-'));

before(async () => {
  await resetStandin();
  await scriptStandin({
    transcriptions: { body: { text: 'Hello from the stand-in.', segments: [{ start: 0, end: 2, text: ' Hello from the stand-in.' }] } },
  });
});
after(async () => {
  await resetStandin();
  for (const path of tempRecordings()) {
    // A recording left ready would be offered for recovery to the next file's app start.
    assert.fail(`recording left behind: ${path}`);
  }
});

async function record(seconds) {
  await pressToStart(button('Record'));
  await button('Stop & Transcribe').waitFor();
  await untilClockShows(page(), seconds);
}

test('Stop & Transcribe uploads the spoken recording and appends the reply to the transcript', async () => {
  await button('Record').waitFor();
  await screenshots(page(), 'recorder-idle');
  const before = new Set(tempRecordings());

  await record(3);
  assert.equal(await page().locator('section[aria-label="Recorder"] canvas').count(), 1, 'the live trace shows');
  await screenshots(page(), 'recorder-recording');
  await button('Stop & Transcribe').click();

  await until(async () => (await transcript().inputValue()) === 'Hello from the stand-in.', 'the transcript');
  await toast('Transcription complete').waitFor();
  // At least the three seconds watched; a loaded machine may take a few more to press Stop.
  const ready = await readyLength(page());
  assert.ok(ready.seconds >= 3, ready.text);
  await screenshots(page(), 'recorder-ready');

  const [upload] = await standinRequests('transcriptions');
  assert.equal(partOf(upload, 'model').data, 'transcribing');
  const saved = tempRecordings().filter((path) => !before.has(path));
  assert.equal(saved.length, 1);
  assert.match(basename(saved[0]), /^zelmar_zevuruvov_[0-9a-f-]{36}\.webm$/);
  // A WebM recording goes up as an Ogg copy repackaged under a fresh name of its own.
  assert.match(partOf(upload, 'file').filename, /^zelmar_zevuruvov_[0-9a-f-]{36}_norm\.ogg$/);
  const facts = audioFacts(saved[0]);
  assert.ok(facts.seconds >= 3, `${facts.seconds} s recorded`);
  assert.ok(facts.meanDb > -45, `the spoken clip was heard (${facts.meanDb} dB)`);
});

test('Save Copy writes the ready recording where the save dialog says', async () => {
  const [ready] = tempRecordings();
  const destination = join(copies, 'kept.webm');
  const saving = button('Save Copy').click();
  await saving;
  await answerDialog('Save As', { text: destination });
  await toast('Recording saved').waitFor();
  assert.deepEqual(readFileSync(destination), readFileSync(ready));
  assert.ok(existsSync(ready), 'the recording stays ready');
});

test('Save & discard writes the copy first, then deletes the temporary file', async () => {
  const [ready] = tempRecordings();
  const bytes = readFileSync(ready);
  await button('Discard recording (or save first)').click();
  const dialog = page().getByRole('alertdialog', { name: 'Discard recording?' });
  await dialog.waitFor();
  await screenshots(page(), 'recorder-discard-dialog');

  // Cancelling the save dialog keeps the discard dialog and the file.
  await button('Save & discard').click();
  await answerDialog('Save As', { key: 'Escape' });
  await button('Save & discard').waitFor();
  assert.ok(existsSync(ready));

  const destination = join(copies, 'saved-then-discarded.webm');
  await button('Save & discard').click();
  await answerDialog('Save As', { text: destination });
  await toast('Recording saved and discarded').waitFor();
  await dialog.waitFor({ state: 'detached' });
  assert.deepEqual(readFileSync(destination), bytes);
  await until(() => !existsSync(ready), 'the temporary file to go');
  await button('Record').waitFor();
});

test('Discard deletes the recording after Stop, and Escape cancels the question', async () => {
  await record(1);
  await button('Stop').click();
  await page().getByText(/^Recording ready/).waitFor();
  const [ready] = tempRecordings();
  assert.ok(ready);

  await button('Discard recording (or save first)').click();
  await page().getByRole('alertdialog', { name: 'Discard recording?' }).waitFor();
  await page().keyboard.press('Escape');
  await page().getByRole('alertdialog', { name: 'Discard recording?' }).waitFor({ state: 'detached' });
  assert.ok(existsSync(ready));

  await button('Discard recording (or save first)').click();
  await page().getByRole('alertdialog', { name: 'Discard recording?' }).getByRole('button', { name: 'Discard', exact: true }).click();
  await toast('Recording discarded').waitFor();
  await until(() => !existsSync(ready), 'the temporary file to go');
  await button('Record').waitFor();
  assert.equal((await standinRequests('transcriptions')).length, 1, 'Stop alone sends nothing');
});

// Makes the recordings folder refuse to let files go, until the returned function undoes it: an
// immutable folder when the tests run as root (whom permissions do not stop), else one without
// write permission.
function refuseDeletes(dir) {
  if (process.getuid?.() === 0) {
    execFileSync('chattr', ['+i', dir]);
    return () => execFileSync('chattr', ['-i', dir]);
  }
  const { mode } = statSync(dir);
  chmodSync(dir, 0o500);
  return () => chmodSync(dir, mode & 0o7777);
}

test('a Discard that the folder refuses is not called done: the reason shows and the recording stays ready', async () => {
  await record(1);
  await button('Stop').click();
  await page().getByText(/^Recording ready/).waitFor();
  const [ready] = tempRecordings();
  const question = page().getByRole('alertdialog', { name: 'Discard recording?' });
  const allow = refuseDeletes(env.tmpdir);
  try {
    const toasts = await toastsFrom(page());
    await button('Discard recording (or save first)').click();
    await question.getByRole('button', { name: 'Discard', exact: true }).click();
    const texts = await toasts.until('The recording was not discarded: ');
    const said = texts.find((text) => text.includes('The recording was not discarded: '));
    assert.match(said, /\(os error \d+\)\. It is still ready — discard it again, or keep it\./);
    await screenshots(page(), 'recorder-discard-refused');
    assert.ok(!(await toasts.texts()).some((text) => text.includes('Recording discarded')), 'never "Recording discarded"');
    await page().getByText(/^Recording ready/).waitFor();
    assert.ok(existsSync(ready), 'the file stays');
  } finally {
    allow();
  }

  // Once the folder lets it go, Discard again deletes it.
  const toasts = await toastsFrom(page());
  await button('Discard recording (or save first)').click();
  await question.getByRole('button', { name: 'Discard', exact: true }).click();
  await toasts.until('Recording discarded');
  await until(() => !existsSync(ready), 'the temporary file to go');
  await button('Record').waitFor();
});

test('a double click on Record records one clean file, and so does the next recording', async () => {
  for (const take of ['double-clicked', 'next']) {
    const before = new Set(tempRecordings());
    const clicked = Date.now();
    if (take === 'double-clicked') await button('Record').dblclick();
    else await pressToStart(button('Record'));
    await button('Stop').waitFor();
    await untilClockShows(page(), 3);
    await button('Stop').click();
    const held = (Date.now() - clicked) / 1000;
    await page().getByText(/^Recording ready/).waitFor();

    const made = tempRecordings().filter((path) => !before.has(path));
    assert.equal(made.length, 1, `${take}: one recording file`);
    assert.equal(decodeErrors(made[0]), '', `${take}: the file decodes cleanly`);
    const { seconds } = audioFacts(made[0]);
    // Two recorders feeding one file would give more audio than the time between the clicks.
    assert.ok(seconds > 2.5 && seconds <= held + 0.5, `${take}: ${seconds} s recorded in ${held} s between Record and Stop`);

    await button('Discard recording (or save first)').click();
    await page().getByRole('alertdialog', { name: 'Discard recording?' }).getByRole('button', { name: 'Discard', exact: true }).click();
    await until(() => !existsSync(made[0]), 'the temporary file to go');
    await button('Record').waitFor();
  }
});
