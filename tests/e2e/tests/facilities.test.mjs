// The window's own facilities as the page may and may not use them.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { facilityIn, useWindow } from '../support/app.mjs';

const session = useWindow({ withIpc: true });

const facility = (operation, args) => facilityIn(session.page, operation, args);

test('changing the window is refused with a text naming the operation', async () => {
  for (const [operation, args] of [
    ['window:set_title', { value: 'Changed' }],
    ['window:close', {}],
    ['webview:set_webview_zoom', { value: 2 }],
  ]) {
    const refused = await facility(operation, args);
    assert.equal(refused.ok, false, operation);
    assert.match(refused.value, new RegExp(operation), operation);
  }
  assert.deepEqual(await facility('window:title'), { ok: true, value: 'Zelmar Zevuruvov' });
  assert.deepEqual(await facility('window:is_visible'), { ok: true, value: true });
});

test('a URL outside the scope is refused with a text naming it', async () => {
  for (const url of ['file:///etc/passwd', 'ftp://example.com/file', 'javascript:alert(1)']) {
    const refused = await session.page.evaluate(
      (u) => globalThis.__zelmarIpc.openUrl(u).then(() => null, (error) => error),
      url,
    );
    assert.equal(typeof refused, 'string', url);
    assert.ok(refused.includes(url), `${refused} should name ${url}`);
  }
});

test('run-a-program runs the shipped ffmpeg and nothing else', async () => {
  const ran = await facility('shell:execute', {
    program: 'binaries/ffmpeg',
    sidecar: true,
    args: ['-hide_banner', '-version'],
  });
  assert.equal(ran.ok, true);
  assert.equal(ran.value.code, 0);
  assert.match(ran.value.stdout, /^ffmpeg version/);

  for (const [program, sidecar] of [
    ['/bin/sh', false],
    ['binaries/ffprobe', true],
    ['binaries/ffmpeg', false],
  ]) {
    const refused = await facility('shell:execute', { program, sidecar, args: ['-c', 'true'] });
    assert.equal(refused.ok, false, program);
    assert.ok(refused.value.includes(program), refused.value);
  }
  const spawn = await facility('shell:spawn', { program: 'binaries/ffmpeg', sidecar: true });
  assert.equal(spawn.ok, false);
  assert.match(spawn.value, /shell:spawn/);
});
