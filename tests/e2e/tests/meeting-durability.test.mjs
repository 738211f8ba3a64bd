// A meeting's two tracks against a power cut and a full disk: the recordings folder on a file
// system of its own (a loop-mounted ext4 image, a small tmpfs), which takes root to mount: the
// mounts are made as root, or through sudo as the scripts install packages.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { closeSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, openSync, readSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { after, env, restartApp, screenshots, until, useWindow } from '../support/app.mjs';
import { playTone } from '../support/desktop.mjs';
import { stopApp } from '../support/launch.mjs';
import { audioFacts, channelsOf, untilClockShows } from '../support/recordings.mjs';
import { mainScreen, pressToStart } from '../support/screen.mjs';

const session = useWindow();
const page = () => session.page;
const button = (name) => page().getByRole('button', { name, exact: true });
const banner = () => page().getByRole('region', { name: 'Recording found from an interrupted session' });
const asRoot = process.getuid() === 0;
const owner = `${process.getuid()}:${process.getgid()}`;
// Runs a command that takes root. Fails, rather than skips, where it cannot: a skip would pass
// for a checked meeting.
function privileged(command, args) {
  try {
    if (asRoot) execFileSync(command, args, { stdio: 'pipe' });
    else execFileSync('sudo', ['-n', command, ...args], { stdio: 'pipe' });
  } catch (failure) {
    const why = failure.stderr?.toString().trim() || failure.message;
    throw new Error(`${command} takes root: run the tests as root or with sudo that asks for no password (${why})`);
  }
}

const mounts = [];
let work;
after(async () => {
  if (!work) return;
  // The next file meets the app with the run's own folders again.
  await restartApp(session);
  for (const mount of mounts.reverse()) privileged('umount', ['-l', mount]);
  rmSync(work, { recursive: true, force: true });
});

function mountPoint(name) {
  work ??= mkdtempSync(join(env.systemTmpdir, 'meeting-disk-'));
  const dir = join(work, name);
  mkdirSync(dir);
  return dir;
}

function mountImage(image, name) {
  const dir = mountPoint(name);
  privileged('mount', ['-o', 'loop', image, dir]);
  mounts.push(dir);
  if (!asRoot) privileged('chown', [owner, dir]);
  return dir;
}

const recordingsIn = (stateHome) => join(stateHome, 'com.morvalintex.zelmar-zevuruvov', 'recordings');

// The sizes a WAV file's header gives, as read from the disk.
function wavHeader(path) {
  const fd = openSync(path, 'r');
  const head = Buffer.alloc(44);
  const got = readSync(fd, head, 0, 44, 0);
  closeSync(fd);
  if (got < 44) return { riff: 0, data: 0 };
  return { riff: head.readUInt32LE(4), data: head.readUInt32LE(40) };
}

async function startMeeting() {
  const meeting = button('Record Online Meeting');
  await until(() => meeting.isEnabled(), 'system audio to be supported');
  await pressToStart(meeting);
  await page().getByText('Meeting', { exact: true }).waitFor();
}

test('a meeting at a power cut leaves both of its tracks, offered as a meeting', async (t) => {
  const image = join(mountPoint('images'), 'state.img');
  execFileSync('truncate', ['-s', '96M', image]);
  privileged('mkfs.ext4', ['-q', '-F', image]);
  const state = mountImage(image, 'state');
  await restartApp(session, { extraEnv: { XDG_STATE_HOME: state } });
  await mainScreen(page());

  const stopTone = playTone();
  try {
    await startMeeting();
    // Two flushes of each track at least.
    await untilClockShows(page(), 25, 40_000);
    // The cut: the app ends at once, and the disk holds what the file system had written to it
    // at that instant (the image's bytes), not what it still held in memory, which a power cut
    // takes (this machine writes memory back only after ten minutes).
    await stopApp({ signal: 'SIGKILL' });
    copyFileSync(image, join(work, 'images', 'cut.img'));
  } finally {
    stopTone();
  }
  const after = mountImage(join(work, 'images', 'cut.img'), 'after');
  const folder = recordingsIn(after);
  const names = readdirSync(folder);
  const mic = names.find((n) => /^zelmar_zevuruvov_[0-9a-f-]{36}\.(webm|ogg)$/.test(n));
  const system = names.find((n) => /^zelmar_zevuruvov_[0-9a-f-]{36}_system\.wav$/.test(n));
  assert.ok(mic && system, `both tracks are on the disk after the cut: ${names.join(' ')}`);
  // At most the last ten seconds of either side are lost, and of the other side also what the
  // capture still held to place (up to seven seconds).
  const { riff, data } = wavHeader(join(folder, system));
  assert.equal(riff, data + 36, 'the system track is a valid WAV at the cut');
  const micSeconds = audioFacts(join(folder, mic)).seconds;
  t.diagnostic(`after the cut: system track ${(data / (48000 * 4)).toFixed(2)} s, microphone ${micSeconds.toFixed(2)} s`);
  assert.ok(data / (48000 * 4) >= 25 - 10 - 7, `the system track holds ${data / (48000 * 4)} s`);
  assert.ok(micSeconds >= 14, `the microphone track holds ${micSeconds} s`);

  await restartApp(session, { extraEnv: { XDG_STATE_HOME: after } });
  await mainScreen(page());
  await banner().getByText(/was kept safe\.$/).waitFor({ timeout: 30_000 });
  await banner().getByRole('button', { name: 'Recover recording' }).click();
  await page().getByText(/^Recording ready \(\d+:\d{2}\)$/).waitFor({ timeout: 60_000 });
  // Recovered as a meeting: the two tracks mixed into one, each side on its own channel.
  const mix = await until(() => readdirSync(folder).find((n) => n.endsWith('_meeting.m4a')), 'the meeting mix');
  assert.equal(channelsOf(join(folder, mix)), 2);
});

test('a full disk in a meeting stops it and says so, keeping both tracks', async (t) => {
  const state = mountPoint('tiny');
  privileged('mount', ['-t', 'tmpfs', '-o', `size=4m,mode=0700,uid=${process.getuid()},gid=${process.getgid()}`, 'tmpfs', state]);
  mounts.push(state);
  await restartApp(session, { extraEnv: { XDG_STATE_HOME: state } });
  await mainScreen(page());
  // Room for a few seconds of the other side (48 kHz stereo, 192 kB a second).
  const filler = join(state, 'filler');
  writeFileSync(filler, Buffer.alloc(3 * 1024 * 1024));

  const stopTone = playTone();
  try {
    await startMeeting();
    await page()
      .getByText(/^Could not write the recording to disk \(.*No space left on device \(os error 28\)\)\. What was recorded until then is kept\.$/)
      .first()
      .waitFor({ timeout: 60_000 });
  } finally {
    stopTone();
  }
  // Room again: what the meeting lost stays lost, what it kept stays.
  rmSync(filler);
  await page().getByText(/^Recording ready \(\d+:\d{2}\)$/).waitFor({ timeout: 60_000 });
  const note = await page().getByText(/^Incomplete: the recording stopped at a disk error/).textContent();
  t.diagnostic(note);
  await screenshots(page(), 'recorder-meeting-disk-full');
  const folder = recordingsIn(state);
  const names = readdirSync(folder);
  const mic = names.find((n) => /^zelmar_zevuruvov_[0-9a-f-]{36}\.(webm|ogg)$/.test(n));
  const system = names.find((n) => /_system\.wav$/.test(n));
  assert.ok(mic && system, `both tracks are kept: ${names.join(' ')}`);
  const { riff, data } = wavHeader(join(folder, system));
  assert.equal(riff, data + 36, 'the system track ends as a valid WAV');
  assert.ok(data > 0, 'the system track keeps what it took');
  t.diagnostic(`system track ${(data / (48000 * 4)).toFixed(2)} s, microphone ${audioFacts(join(folder, mic)).seconds.toFixed(2)} s`);

  await button('Discard recording (or save first)').click();
  await page().getByRole('alertdialog', { name: 'Discard recording?' }).getByRole('button', { name: 'Discard', exact: true }).click();
  await until(() => !existsSync(join(folder, mic)) && !existsSync(join(folder, system)), 'Discard to remove both tracks');
});
