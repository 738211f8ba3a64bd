// Looking at the recordings the app keeps in its temporary directory.
import { execFileSync, spawnSync } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { readdirSync, utimesSync } from 'node:fs';
import { join } from 'node:path';

import { env, until } from './app.mjs';

// Full paths of the temporary recordings whose names match `pattern`, minus `except`.
export function tempRecordings(pattern = /^zelmar_zevuruvov_.*\.(webm|ogg|m4a)$/, except = [env.leftover]) {
  return readdirSync(env.tmpdir)
    .filter((name) => pattern.test(name))
    .map((name) => join(env.tmpdir, name))
    .filter((path) => !except.includes(path));
}

// A silent recording of `seconds`, as a crash leaves it in the temporary directory `dir`, last
// written `ageMs` ago; gives its path.
export function makeLeftoverRecording({ dir = env.tmpdir, seconds = 95, ageMs = 0 } = {}) {
  const path = join(dir, `zelmar_zevuruvov_${randomUUID()}.webm`);
  execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'anullsrc=r=48000:cl=mono', '-t', String(seconds), '-c:a', 'libopus', '-b:a', '16k', path]);
  if (ageMs > 0) {
    const when = new Date(Date.now() - ageMs);
    utimesSync(path, when, when);
  }
  return path;
}

// Waits until the running recording's clock (m:ss) shows at least `seconds`, as a person reads
// it. Each reading stands for a second only, and on a busy machine a wait for one exact reading
// can look too late and miss it.
// The length the ready view shows ("Recording ready (m:ss)"), once it shows one: its text and
// its seconds.
export async function readyLength(page, ms = 30_000) {
  const text = await page.getByText(/^Recording ready \(\d+:\d{2}\)$/).textContent({ timeout: ms });
  const [, minutes, secs] = /\((\d+):(\d{2})\)$/.exec(text);
  return { text, seconds: Number(minutes) * 60 + Number(secs) };
}

export async function untilClockShows(page, seconds, ms = 20_000) {
  const clocks = page.getByText(/^\d+:\d{2}$/);
  await until(
    async () =>
      (await clocks.allTextContents()).some((text) => {
        const [minutes, secs] = text.split(':').map(Number);
        return minutes * 60 + secs >= seconds;
      }),
    `the recording's clock to show ${seconds} s`,
    ms,
  );
}

// Seconds of decodable audio and its mean loudness in dB, as ffmpeg measures them.
export function audioFacts(path) {
  const report = spawnSync('ffmpeg', ['-hide_banner', '-i', path, '-af', 'volumedetect', '-f', 'null', '-'], {
    encoding: 'utf8',
  }).stderr;
  // The last progress line gives the whole length.
  const [, h, m, s] = [...report.matchAll(/time=(\d+):(\d+):([\d.]+)/g)].pop() ?? [0, 0, 0, 0];
  const mean = Number(/mean_volume: (-?[\d.]+) dB/.exec(report)?.[1] ?? -Infinity);
  return { seconds: Number(h) * 3600 + Number(m) * 60 + Number(s), meanDb: mean };
}

// What ffmpeg complains about while decoding the whole file; empty for a clean file.
export function decodeErrors(path) {
  return spawnSync('ffmpeg', ['-v', 'error', '-i', path, '-f', 'null', '-'], { encoding: 'utf8' }).stderr.trim();
}

export function channelsOf(path) {
  return Number(
    execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'a:0', '-show_entries', 'stream=channels', '-of', 'csv=p=0', path])
      .toString()
      .trim(),
  );
}

// A form field of a multipart request that the cloud stand-in recorded.
export const partOf = (request, name) => request.parts.find((part) => part.name === name);
