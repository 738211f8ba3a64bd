// Commands and events between the page and the native side, through the page's own client.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { before, env, invokeIn, useWindow } from '../support/app.mjs';

const session = useWindow({ withIpc: true });

const invoke = (command, args) => invokeIn(session.page, command, args);

// The settings document that the app wrote; the tests that overwrite it put it back.
let settings = null;
before(async () => {
  settings = (await invoke('load_app_config', {})).value;
});
const restoreSettings = async () => {
  if (typeof settings === 'string') await invoke('save_app_config', { configData: settings });
};

test('a command answers with its result, and text comes back as it was sent', async () => {
  const document = '{"version":1,"language":"nl","note":"é ✓ \\" \\\\ \\n 😀"}';
  assert.deepEqual(await invoke('save_app_config', { configData: document }), {
    ok: true,
    value: null,
  });
  assert.deepEqual(await invoke('load_app_config', {}), { ok: true, value: document });
  await restoreSettings();
});

test('a long argument arrives whole, multi-byte characters across its pieces included', async () => {
  const document = JSON.stringify({ text: 'ab✓😀'.repeat(700_000) });
  assert.deepEqual(await invoke('save_app_config', { configData: document }), {
    ok: true,
    value: null,
  });
  const loaded = await invoke('load_app_config', {});
  assert.equal(loaded.ok, true);
  assert.equal(loaded.value.length, document.length);
  assert.equal(loaded.value === document, true);
  await restoreSettings();
});

test('a name outside the table is refused with a plain text', async () => {
  for (const name of ['no_such_command', 'List_history', 'list_history ']) {
    assert.deepEqual(await invoke(name, {}), { ok: false, value: `Command ${name} not found` });
  }
});

test('an unreadable argument and a failing body are told apart', async () => {
  assert.deepEqual(await invoke('save_temp_audio', { extension: 'webm' }), {
    ok: false,
    value:
      'invalid args `audioBase64` for command `save_temp_audio`: ' +
      'command save_temp_audio missing required key audioBase64',
  });
  const failed = await invoke('delete_temp_audio', { path: '/etc/hostname' });
  assert.equal(failed.ok, false);
  assert.equal(failed.value.type, 'ValidationError');
  assert.equal(typeof failed.value.message, 'string');
});

test('an event reaches every listener until each stops listening', async () => {
  const seen = await session.page.evaluate(async () => {
    const ipc = globalThis.__zelmarIpc;
    const seen = [];
    const arrived = (count) =>
      new Promise((resolve) => {
        const check = setInterval(() => {
          if (seen.length >= count) {
            clearInterval(check);
            resolve();
          }
        }, 10);
      });
    const stopFirst = await ipc.listen('e2e-ping', ({ payload }) => seen.push(`first ${payload.n}`));
    const stopSecond = await ipc.listen('e2e-ping', ({ payload }) =>
      seen.push(`second ${payload.n}`),
    );
    await ipc.callFacility('event:emit', { event: 'e2e-ping', payload: { n: 1 } });
    await arrived(2);
    stopFirst();
    await ipc.callFacility('event:emit', { event: 'e2e-ping', payload: { n: 2 } });
    await arrived(3);
    stopSecond();
    return seen.sort();
  });
  assert.deepEqual(seen, ['first 1', 'second 1', 'second 2']);
});

test('a recording left by an earlier run is offered from the first call on', async () => {
  const found = await invoke('find_recoverable_recording', {});
  assert.equal(found.ok, true);
  assert.equal(found.value.path, env.leftover);
  assert.equal(found.value.sizeBytes, 'left by a crash'.length);
  assert.deepEqual(await invoke('release_recoverable_recording', { delete: false }), {
    ok: true,
    value: null,
  });
  assert.deepEqual(await invoke('find_recoverable_recording', {}), { ok: true, value: null });
});
