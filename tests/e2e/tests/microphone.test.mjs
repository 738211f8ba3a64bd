// Recording in the page: the microphone is granted to the page's own origin, nothing else is.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, statSync } from 'node:fs';
import { basename, dirname } from 'node:path';
import { test } from 'node:test';

import { env, useWindow } from '../support/app.mjs';

const session = useWindow({ withIpc: true });

test('a microphone recording is Opus in WebM that save_temp_audio stores and ffmpeg decodes', async () => {
  const recorded = await session.page.evaluate(async () => {
    const type = 'audio/webm;codecs=opus';
    const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
    const recorder = new MediaRecorder(stream, { mimeType: type });
    const chunks = [];
    recorder.ondataavailable = (event) => {
      if (event.data.size > 0) chunks.push(event.data);
    };
    const stopped = new Promise((resolve) => {
      recorder.onstop = resolve;
    });
    recorder.start(1000);
    // Three one-second pieces of audio.
    await new Promise((resolve) => setTimeout(resolve, 3000));
    recorder.stop();
    await stopped;
    stream.getTracks().forEach((track) => track.stop());

    const bytes = new Uint8Array(await new Blob(chunks, { type }).arrayBuffer());
    let binary = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    }
    const path = await globalThis.__zelmarIpc.invoke('save_temp_audio', {
      audioBase64: btoa(binary),
      extension: 'webm',
    });
    return { mimeType: recorder.mimeType, size: bytes.length, pieces: chunks.length, path };
  });

  assert.equal(recorded.mimeType, 'audio/webm;codecs=opus');
  assert.ok(recorded.pieces >= 3, `${recorded.pieces} pieces`);
  assert.equal(dirname(recorded.path), env.tmpdir);
  assert.match(basename(recorded.path), /^zelmar_zevuruvov_[0-9a-f-]{36}\.webm$/);
  assert.equal(statSync(recorded.path).size, recorded.size);

  const codec = execFileSync('ffprobe', [
    '-v', 'error', '-select_streams', 'a:0', '-show_entries', 'stream=codec_name',
    '-of', 'default=noprint_wrappers=1:nokey=1', recorded.path,
  ]).toString().trim();
  assert.equal(codec, 'opus');
  const pcm = execFileSync(
    'ffmpeg',
    ['-v', 'error', '-i', recorded.path, '-f', 's16le', '-ac', '1', '-ar', '48000', '-'],
    { maxBuffer: 64 * 1024 * 1024 },
  );
  const seconds = pcm.length / 2 / 48000;
  assert.ok(seconds >= 2.5, `decoded ${seconds} s`);

  const deleted = await session.page.evaluate(
    (path) => globalThis.__zelmarIpc.invoke('delete_temp_audio', { path }),
    recorded.path,
  );
  assert.equal(deleted, null);
  assert.equal(existsSync(recorded.path), false);
});

test('camera, screen, notifications and location are refused', async () => {
  const outcomes = await session.page.evaluate(async () => {
    const failure = (promise) => promise.then(() => 'granted', (error) => error.name);
    return {
      camera: await failure(navigator.mediaDevices.getUserMedia({ video: true })),
      screen: await failure(navigator.mediaDevices.getDisplayMedia({ video: true })),
      notifications: await Notification.requestPermission(),
      location: await new Promise((resolve) =>
        navigator.geolocation.getCurrentPosition(
          () => resolve('granted'),
          (error) => resolve(error.code === error.PERMISSION_DENIED ? 'denied' : error.message),
        ),
      ),
    };
  });
  assert.equal(outcomes.camera, 'NotAllowedError');
  assert.notEqual(outcomes.screen, 'granted');
  assert.equal(outcomes.notifications, 'denied');
  assert.equal(outcomes.location, 'denied');
});
