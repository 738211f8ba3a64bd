import { afterEach, describe, expect, it } from 'vitest';

import { installFakeNative } from '../testing/fakeNative';
import { isText, isTextOrNull, peekBootAnswer, takeBootAnswer } from './bootData';
import { getVersion } from './ipc';

let restore = () => {};
afterEach(() => restore());

function boot(data?: Record<string, unknown>) {
  const native = installFakeNative({
    bootData: data,
    facilities: { 'app:version': () => '9.9.9' },
  });
  restore = native.restore;
  return native;
}

describe('early answers', () => {
  it.each([
    ['a document', { load_app_config: '{"a":1}' }, { value: '{"a":1}' }],
    ['no document yet (first start)', { load_app_config: null }, { value: null }],
    ['no answer for the command', { 'app:version': '1.0.0' }, undefined],
    ['an answer of the wrong shape', { load_app_config: 42 }, undefined],
    ['no early answers at all', undefined, undefined],
  ])('takes the settings document once: %s', (_, data, expected) => {
    boot(data);
    expect(takeBootAnswer('load_app_config', isTextOrNull)).toEqual(expected);
    // Asked again, the native side answers: the early answer may be out of date by then.
    expect(takeBootAnswer('load_app_config', isTextOrNull)).toBeUndefined();
  });

  it('reads the version as often as asked, and asks the window only without it', async () => {
    const native = boot({ 'app:version': '0.1.5' });
    expect(peekBootAnswer('app:version', isText)).toEqual({ value: '0.1.5' });
    expect(await getVersion()).toBe('0.1.5');
    expect(await getVersion()).toBe('0.1.5');
    expect(native.facilityCalls).toEqual([]);

    const without = boot();
    expect(await getVersion()).toBe('9.9.9');
    expect(without.facilityCalls.map((c) => c.operation)).toEqual(['app:version']);
  });
});
