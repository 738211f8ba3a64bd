// A recording that was ready, or still running, when the app was killed is offered at the next
// start; recovered, it is transcribed as it was recorded: a microphone recording as "mic", a
// meeting (its two tracks mixed on recovery) as two sides.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { basename, join } from 'node:path';
import { test } from 'node:test';

import { after, before, env, restartApp, until, useWindow } from '../support/app.mjs';
import { resetStandin, scriptStandin, standinRequests } from '../support/cloud.mjs';
import { playTone } from '../support/desktop.mjs';
import { audioFacts, partOf, readyLength, tempRecordings, untilClockShows } from '../support/recordings.mjs';
import { mainScreen, pressToStart } from '../support/screen.mjs';

const session = useWindow();
const page = () => session.page;
const button = (name) => page().getByRole('button', { name, exact: true });
const transcript = () => page().getByRole('textbox', { name: 'Transcript' });
const historyDir = join(env.data, 'com.morvalintex.zelmar-zevuruvov', 'history');
const historyFiles = () => (existsSync(historyDir) ? readdirSync(historyDir) : []);
const historyBefore = historyFiles();

before(async () => {
  await resetStandin();
  await scriptStandin({ transcriptions: { body: { text: 'Recovered words.', segments: [] } } });
});
after(async () => {
  await resetStandin();
  for (const name of historyFiles()) if (!historyBefore.includes(name)) rmSync(join(historyDir, name));
});

test('Recover makes the killed session\'s recording ready; it transcribes and summarises as "mic"', async () => {
  await pressToStart(button('Record'));
  await untilClockShows(page(), 2);
  await button('Stop').click();
  await page().getByText(/^Recording ready/).waitFor();
  const [kept] = tempRecordings();
  assert.ok(kept);

  await restartApp(session, { crash: true });
  await mainScreen(page());
  const banner = page().getByRole('region', { name: 'Recording found from an interrupted session' });
  await banner.getByRole('button', { name: 'Recover recording' }).click();
  // The recovered recording's own length, not the last take's of this run: what its file holds
  // (a loaded machine may take a few seconds more to press Stop).
  const recorded = audioFacts(kept).seconds;
  const shown = await readyLength(page());
  assert.ok(shown.seconds >= 2 && Math.abs(shown.seconds - recorded) <= 1, `${shown.text} for a file of ${recorded} s`);

  await button('Transcribe').click();
  await until(async () => (await transcript().inputValue()) === 'Recovered words.', 'the transcript');
  const uploads = await standinRequests('transcriptions');
  assert.equal(uploads.length, 1);
  // The recovered WebM recording goes up as an Ogg copy repackaged under a fresh name of its own.
  assert.match(partOf(uploads[0], 'file').filename, /^zelmar_zevuruvov_[0-9a-f-]{36}_norm\.ogg$/);
  assert.equal(existsSync(kept), true, 'the recovered recording stays until it is discarded');

  await button('Summarize').click();
  await until(() => historyFiles().length > historyBefore.length, 'the history entry', 30_000);
  const added = historyFiles().filter((name) => !historyBefore.includes(name));
  assert.equal(JSON.parse(readFileSync(join(historyDir, added[0]), 'utf8')).kind, 'mic');

  await button('Discard recording (or save first)').click();
  await page().getByRole('alertdialog', { name: 'Discard recording?' }).getByRole('button', { name: 'Discard', exact: true }).click();
  await until(() => !existsSync(kept), 'the recording to be deleted');
});

const banner = () => page().getByRole('region', { name: 'Recording found from an interrupted session' });

async function discardReady() {
  await button('Discard recording (or save first)').click();
  await page().getByRole('alertdialog', { name: 'Discard recording?' }).getByRole('button', { name: 'Discard', exact: true }).click();
  await button('Record').waitFor();
}

// Kills the app five seconds into a recording and starts it again; the banner's length in seconds
// and the seconds from `clickedAt` (the press that started the recording) to the kill.
async function killSecondsIn(clickedAt, seconds) {
  await untilClockShows(page(), seconds, (seconds + 30) * 1000);
  const ran = (Date.now() - clickedAt) / 1000;
  await restartApp(session, { crash: true });
  await mainScreen(page());
  const text = await banner().getByText(/was kept safe/).textContent({ timeout: 30_000 });
  return { seconds: Number(/Your (\d+)-second recording was kept safe/.exec(text)?.[1] ?? NaN), ran };
}

test('a recording running when the app is killed is offered with its length, and recovered it transcribes', async () => {
  await transcript().fill('');
  const uploadsBefore = (await standinRequests('transcriptions')).length;
  const clickedAt = Date.now();
  await pressToStart(button('Record'));
  const { seconds, ran } = await killSecondsIn(clickedAt, 5);
  // At most the piece on its way is lost.
  assert.ok(seconds >= 4 && seconds <= Math.ceil(ran) + 1, `${seconds} s offered after ${ran} s of recording`);

  await banner().getByRole('button', { name: 'Recover recording' }).click();
  await page().getByText(/^Recording ready/).waitFor();
  await button('Transcribe').click();
  await until(async () => (await transcript().inputValue()) === 'Recovered words.', 'the transcript');
  assert.equal((await standinRequests('transcriptions')).length - uploadsBefore, 1);
  await discardReady();
});

test('a meeting running when the app is killed is offered, mixed on recovery and transcribed as two sides', async () => {
  await scriptStandin({
    transcriptions_by_file: {
      _micsplit: { body: { text: 'Mine.', segments: [{ start: 0, end: 1, text: 'Mine.' }] } },
      _syssplit: { body: { text: 'Theirs.', segments: [{ start: 2, end: 3, text: 'Theirs.' }] } },
    },
  });
  await transcript().fill('');
  const uploadsBefore = (await standinRequests('transcriptions')).length;
  const meeting = button('Record Online Meeting');
  await until(() => meeting.isEnabled(), 'system audio to be supported');
  const stopTone = playTone();
  let offered;
  try {
    const clickedAt = Date.now();
    await pressToStart(meeting);
    await page().getByText('Meeting', { exact: true }).waitFor();
    // Long enough for the capture to have written some of the other side: it holds the first
    // seconds of a stream until its start has settled.
    offered = await killSecondsIn(clickedAt, 16);
  } finally {
    stopTone();
  }
  // A meeting lasts as long as its longer track: the capture starts before the microphone.
  const { seconds, ran } = offered;
  assert.ok(seconds >= 15 && seconds <= Math.ceil(ran) + 1, `${seconds} s offered after ${ran} s of meeting`);

  await banner().getByRole('button', { name: 'Recover recording' }).click();
  await page().getByText(/^Recording ready/).waitFor({ timeout: 30_000 });
  assert.match(tempRecordings(/_meeting\.m4a$/).join(), /_meeting\.m4a/, 'the tracks were mixed');
  await button('Transcribe').click();
  await until(async () => (await transcript().inputValue()) !== '', 'the transcript', 60_000);
  assert.equal(await transcript().inputValue(), '[person 1] Mine.\n[person 2] Theirs.');
  assert.equal((await standinRequests('transcriptions')).length - uploadsBefore, 2);
  await discardReady();
});
