// A recording over the upload size limit is transcribed part by part, and the panel shows which
// part runs. The limit comes from the settings document, written while no app runs so that the
// page loads it and a first start's default settings cannot overwrite it.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { after, before, env, restartApp, screenshots, until, useWindow } from '../support/app.mjs';
import {
  openStandin,
  releaseStandin,
  resetStandin,
  scriptStandin,
  standinRequests,
  untilHeld,
} from '../support/cloud.mjs';
import { untilClockShows } from '../support/recordings.mjs';
import { pressToStart } from '../support/screen.mjs';

const folder = join(env.data, 'com.morvalintex.zelmar-zevuruvov');
const settingsFile = join(folder, 'config.json');
let previous = null;
const style = { id: 'plain', name: 'Plain', systemPrompt: 's', userPrompt: 'u' };

function writeSettings() {
  previous = existsSync(settingsFile) ? readFileSync(settingsFile, 'utf8') : null;
  mkdirSync(folder, { recursive: true });
  // About 5 kB a part: three seconds of Opus make several parts.
  writeFileSync(
    settingsFile,
    JSON.stringify({ version: 1, language: '', summaryStyles: [style], activeStyleId: 'plain', maxFileSizeMb: 0.005 }),
  );
}

const session = useWindow();
const page = () => session.page;
const button = (name) => page().getByRole('button', { name, exact: true });
const transcript = () => page().getByRole('textbox', { name: 'Transcript' });

before(async () => {
  await restartApp(session, { beforeStart: writeSettings });
  await resetStandin();
  const reply = { body: { text: 'A part.', segments: [] } };
  await scriptStandin({ transcriptions: reply });
  // Every part waits at the stand-in until the test lets it go, so each step of the progress
  // stays on the screen while it is checked. The panel estimates the time left from how long the
  // parts so far took: the first one takes 0.6 s once let go, so that even with two parts the
  // estimate rounds to at least a second.
  await scriptStandin({ transcriptions: [{ ...reply, delay_ms: 600 }], hold: ['transcriptions'] });
});
after(async () => {
  await resetStandin();
  if (previous === null) rmSync(settingsFile, { force: true });
  else writeFileSync(settingsFile, previous);
});

test('a recording over the size limit shows part-by-part progress and joins the parts', async () => {
  await pressToStart(button('Record'));
  await untilClockShows(page(), 3);
  await button('Stop & Transcribe').click();

  await untilHeld('transcriptions');
  const title = page().getByText(/^Transcribing part 1 of \d+…$/);
  await title.waitFor();
  const [, parts] = /of (\d+)/.exec(await title.textContent());
  assert.ok(Number(parts) >= 2, `${parts} parts`);
  await page().getByText(`Long recording — split into ${parts} parts and transcribed one after another. Nothing is lost if a part fails.`).waitFor();
  await page().getByText('Transcribing audio…', { exact: true }).waitFor();
  const bar = page().getByRole('progressbar');
  assert.equal(await bar.getAttribute('aria-valuenow'), '8', 'no part finished yet');

  // The first part answers; the second waits at the stand-in.
  await releaseStandin('transcriptions');
  await until(async () => (await standinRequests('transcriptions')).length === 2, 'the second part');
  await page().getByText(`Transcribing part 2 of ${parts}…`, { exact: true }).waitFor();
  // One part of them done; a slow machine records longer and so makes more parts, and the bar
  // never shows less than 8 %.
  const oneDone = String(Math.max(8, Math.round(100 / Number(parts))));
  await until(async () => (await bar.getAttribute('aria-valuenow')) === oneDone, `the bar at ${oneDone} %`);
  await page().getByText(/^about \d+ seconds left$/).waitFor();
  // The busy overlay blurs the card; the running part shows above the blur too.
  const overlay = page().getByRole('status', { name: 'Transcribing audio…' });
  await until(async () => /Part 2 of \d+/.test(await overlay.textContent()), 'the part in the overlay');
  assert.match(await overlay.textContent(), new RegExp(`Part 2 of ${parts} — about \\d+ seconds left`));
  await screenshots(page(), 'recorder-transcribing');

  await openStandin('transcriptions');
  await page().getByText('Transcription complete', { exact: true }).waitFor({ timeout: 60_000 });
  assert.equal(await transcript().inputValue(), Array(Number(parts)).fill('A part.').join('\n\n'));
  const uploads = await standinRequests('transcriptions');
  assert.equal(uploads.length, Number(parts));
  assert.ok(uploads.every((u) => u.parts.find((p) => p.name === 'language') === undefined), 'automatic language');
  await button('Discard recording (or save first)').click();
  await page().getByRole('alertdialog', { name: 'Discard recording?' }).getByRole('button', { name: 'Discard', exact: true }).click();
  await button('Record').waitFor();
});
