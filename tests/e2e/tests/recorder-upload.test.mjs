// Files into the app, chosen in the window's open dialog.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { after, before, env, screenshots, useWindow } from '../support/app.mjs';
import { resetStandin, scriptStandin, standinRequests } from '../support/cloud.mjs';
import { partOf } from '../support/recordings.mjs';
import { answerDialog } from '../support/desktop.mjs';

const session = useWindow();
const page = () => session.page;
const button = (name) => page().getByRole('button', { name, exact: true });
const transcript = () => page().getByRole('textbox', { name: 'Transcript' });
const toast = (text) => page().getByText(text, { exact: true });
const voiceDialog = () => page().getByRole('dialog', { name: 'Voice Count' });

const folder = mkdtempSync(join(env.tmpdir, 'upload-'));
const talk = join(folder, 'two people talking.MP3');
const notes = join(folder, 'notes.txt');

before(async () => {
  execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'sine=frequency=300:duration=2', '-c:a', 'libmp3lame', '-y', talk]);
  writeFileSync(notes, 'not audio');
  await resetStandin();
  await scriptStandin({
    transcriptions: {
      body: {
        text: 'ignored',
        segments: [
          { start: 0, end: 1, text: 'Shall we start?', speaker_id: 'A' },
          { start: 1, end: 2, text: 'Yes.', speaker_id: 'B' },
        ],
      },
    },
  });
});
after(() => resetStandin());

const uploads = () => standinRequests('transcriptions');

test('Upload asks how many voices speak and sends "Multiple voices" to the diarising model', async () => {
  await transcript().fill('');
  await button('Upload').click();
  await answerDialog('Open', { text: talk });
  await voiceDialog().waitFor();
  await screenshots(page(), 'recorder-voice-count-dialog');
  // Escape does not close this question.
  await page().keyboard.press('Escape');
  await voiceDialog().waitFor();
  await button('Multiple voices').click();

  await toast('Upload transcribed').waitFor({ timeout: 30_000 });
  const [upload] = await uploads();
  assert.equal(partOf(upload, 'model').data, 'transcribing_diarization');
  assert.match(await transcript().inputValue(), /^\[\S+\] Shall we start\?\n\[\S+\] Yes\.$/);
  // An upload never becomes the ready recording.
  await button('Record').waitFor();
});

test('a file chosen with an unaccepted extension is refused with its text', async () => {
  await button('Upload').click();
  await answerDialog('Open', { text: notes });
  await button('One voice').click();
  await toast('Unsupported file format: .txt. Supported formats: mp3, wav, m4a, ogg, flac, webm.').waitFor();
  assert.equal((await uploads()).length, 1);
});
