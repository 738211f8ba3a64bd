// A recording left behind by an abrupt end of the app: the banner at the next start, Discard and
// Recover.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { existsSync, readdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { after, env, restartApp, until, useWindow } from '../support/app.mjs';
import { mainScreen, toast } from '../support/screen.mjs';

const session = useWindow();
const made = [];
after(() => made.forEach((path) => rmSync(path, { force: true })));

// A 95-second recording, as a crash would leave it in the temporary directory.
function leaveRecording() {
  const path = join(env.tmpdir, `zelmar_zevuruvov_${randomUUID()}.webm`);
  execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'anullsrc=r=48000:cl=mono', '-t', '95', '-c:a', 'libopus', '-b:a', '16k', path]);
  made.push(path);
  return path;
}

const banner = () => session.page.getByRole('region', { name: 'Recording found from an interrupted session' });

// The only recording left: every start keeps each recent one, and the banner would say how many
// more wait.
async function startWithLeftover() {
  let path;
  await restartApp(session, {
    crash: true,
    beforeStart: () => {
      for (const name of readdirSync(env.tmpdir).filter((n) => n.startsWith('zelmar_zevuruvov_')))
        rmSync(join(env.tmpdir, name), { force: true });
      path = leaveRecording();
    },
  });
  await mainScreen(session.page);
  await banner().waitFor();
  await banner()
    .getByText('The app closed unexpectedly just now. Your 1½-minute recording was kept safe.', { exact: true })
    .waitFor();
  return path;
}

test('Discard removes the banner and deletes the recording', async () => {
  const path = await startWithLeftover();
  await banner().getByRole('button', { name: 'Discard' }).click();
  await banner().waitFor({ state: 'detached' });
  await toast(session.page, 'Recording discarded').waitFor();
  await until(() => !existsSync(path), 'the discarded recording to be deleted', 10_000);
});

test('Recover removes the banner, says so and keeps the file', async () => {
  const path = await startWithLeftover();
  await banner().getByRole('button', { name: 'Recover recording' }).click();
  await banner().waitFor({ state: 'detached' });
  await toast(session.page, "Recording restored — press Transcribe when you're ready").waitFor();
  assert.equal(existsSync(path), true);
});
