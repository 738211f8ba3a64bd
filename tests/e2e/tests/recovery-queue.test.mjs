// Every recording the user never let go of survives the next starts: a recording killed while it
// ran, left alone while another one is recorded and transcribed, is offered again after the
// newer one is settled, with its own length.
import assert from 'node:assert/strict';
import { existsSync, rmSync } from 'node:fs';
import { test } from 'node:test';

import { after, before, restartApp, until, useWindow } from '../support/app.mjs';
import { resetStandin, scriptStandin } from '../support/cloud.mjs';
import { tempRecordings, untilClockShows } from '../support/recordings.mjs';
import { mainScreen, pressToStart } from '../support/screen.mjs';

const session = useWindow();
const page = () => session.page;
const button = (name) => page().getByRole('button', { name, exact: true });
const transcript = () => page().getByRole('textbox', { name: 'Transcript' });
const banner = () => page().getByRole('region', { name: 'Recording found from an interrupted session' });
const offeredSeconds = async () => {
  const text = await banner().getByText(/was kept safe/).textContent({ timeout: 30_000 });
  return Number(/Your (\d+)-second recording was kept safe/.exec(text)?.[1] ?? NaN);
};

before(async () => {
  await resetStandin();
  await scriptStandin({ transcriptions: { body: { text: 'The second recording.', segments: [] } } });
});
after(resetStandin);

test('a recording killed and then left alone is offered again after the newer one is discarded', async () => {
  // A start with nothing left over from earlier runs.
  await restartApp(session, {
    beforeStart: () => {
      for (const file of tempRecordings(/^zelmar_zevuruvov_/, [])) rmSync(file, { force: true });
    },
  });
  await mainScreen(page());

  // The first recording: the app is killed five seconds in.
  const clickedAt = Date.now();
  await pressToStart(button('Record'));
  await untilClockShows(page(), 5);
  const ran = (Date.now() - clickedAt) / 1000;
  const [first] = tempRecordings();
  assert.ok(first, 'the first recording is written while it runs');
  await restartApp(session, { crash: true });
  await mainScreen(page());
  assert.ok((await offeredSeconds()) >= 4, 'the first recording is offered');

  // Ignoring the banner, a second recording is made and transcribed; the window is closed with
  // it still ready.
  const secondClickedAt = Date.now();
  await pressToStart(button('Record'));
  await untilClockShows(page(), 3);
  await button('Stop').click();
  const secondRan = (Date.now() - secondClickedAt) / 1000;
  await page().getByText(/^Recording ready/).waitFor();
  const [second] = tempRecordings(/^zelmar_zevuruvov_.*\.(webm|ogg|m4a)$/, [first]);
  assert.ok(second, 'the second recording is kept');
  await button('Transcribe').click();
  await until(async () => (await transcript().inputValue()) === 'The second recording.', 'the transcript');
  await restartApp(session);
  await mainScreen(page());

  // The newer first, saying that another one waits.
  await banner().getByText('2 interrupted recordings are waiting; this is the newest.').waitFor({ timeout: 30_000 });
  const secondSeconds = await offeredSeconds();
  assert.ok(
    secondSeconds >= 2 && secondSeconds <= Math.ceil(secondRan) + 1,
    `${secondSeconds} s offered after ${secondRan} s of the second recording`,
  );
  assert.equal(existsSync(first), true, 'the first recording survived the start');

  // Discarded, the second goes and the first is offered with its own length.
  await banner().getByRole('button', { name: 'Discard', exact: true }).click();
  await until(() => !existsSync(second), 'the second recording to be deleted');
  await until(async () => !(await banner().getByText(/interrupted recordings are waiting/).isVisible()), 'the next offer');
  const firstSeconds = await offeredSeconds();
  assert.ok(firstSeconds >= 4 && firstSeconds <= Math.ceil(ran) + 1, `${firstSeconds} s offered after ${ran} s of recording`);

  await banner().getByRole('button', { name: 'Discard', exact: true }).click();
  await until(() => !existsSync(first), 'the first recording to be deleted');
  await banner().waitFor({ state: 'detached' });
});
