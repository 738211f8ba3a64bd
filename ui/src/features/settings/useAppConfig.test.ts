// @vitest-environment jsdom
import { act, renderHook, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { type FakeNative, installFakeNative } from '../../testing/fakeNative';
import { DEFAULT_APP_CONFIG, serializeConfig } from './appConfigLogic';
import { useAppConfig } from './useAppConfig';

let native: FakeNative;
const showToast = vi.fn((_message: string, _type?: string) => '');
afterEach(() => {
  native.restore();
  showToast.mockClear();
});

function start(stored: () => unknown, save: (args: Record<string, unknown>) => unknown = () => null) {
  native = installFakeNative({ commands: { load_app_config: stored, save_app_config: save } });
  let n = 0;
  return renderHook(() => useAppConfig(showToast, () => `id-${++n}`));
}

const saved = () => native.callsOf('save_app_config').map((a) => a['configData']);

const twoStyles =
  '{"x":1,"summaryStyles":[{"id":"a","name":"A","systemPrompt":"","userPrompt":""},{"id":"b","name":"B","systemPrompt":"","userPrompt":""}],"activeStyleId":"b","version":7,"maxFileSizeMb":50}';

describe('useAppConfig', () => {
  it('saves the defaults on first start and uses them', async () => {
    const { result } = start(() => null);
    expect(result.current.isLoaded).toBe(false);
    await waitFor(() => expect(result.current.isLoaded).toBe(true));
    await waitFor(() => expect(saved()).toEqual([serializeConfig(DEFAULT_APP_CONFIG)]));
    expect(result.current.activeStyle.id).toBe('consult');
  });

  it.each([
    ['the command fails', () => {
      throw { type: 'FileReadError', message: 'nope' };
    }],
    ['the file is cut off mid-way', () => '{"version":1,"summaryStyles":[{"id":"mine","na'],
    ['its styles are unusable', () => '{"summaryStyles":[]}'],
  ])('when %s: says so at once; the defaults, saved only at the first change, which keeps the file beside and says where once', async (_, stored) => {
    const kept = '/data/config.json.unreadable-20261217-041500Z';
    const { result } = start(stored, (args) => (args['keepUnreadable'] === true ? kept : null));
    await waitFor(() => expect(result.current.isLoaded).toBe(true));
    expect(result.current.config).toEqual(DEFAULT_APP_CONFIG);
    await native.settled();
    expect(saved()).toEqual([]);
    expect(showToast.mock.calls).toEqual([['The settings could not be read, so the defaults apply.', 'warning']]);
    showToast.mockClear();
    // The first change writes the default document carrying that change, over the kept file.
    await act(() => result.current.setLanguage('en'));
    await act(() => result.current.setLanguage('nl'));
    expect(result.current.config.language).toBe('nl');
    expect(native.callsOf('save_app_config')).toEqual([
      { configData: serializeConfig({ ...DEFAULT_APP_CONFIG, language: 'en' }), keepUnreadable: true },
      { configData: serializeConfig({ ...DEFAULT_APP_CONFIG, language: 'nl' }) },
    ]);
    expect(showToast.mock.calls).toEqual([
      [`The settings could not be read, so the defaults apply. The old file was kept as ${kept}`, 'warning'],
    ]);
  });

  it('asks again to keep the unreadable file when the save that should have kept it failed', async () => {
    let fail = true;
    const { result } = start(
      () => '{',
      () => {
        if (fail) throw { type: 'FileWriteError', message: 'disk full' };
        return '/data/kept';
      },
    );
    await waitFor(() => expect(result.current.isLoaded).toBe(true));
    await act(() => result.current.setLanguage('en').catch(() => undefined));
    fail = false;
    await act(() => result.current.setLanguage('en'));
    expect(native.callsOf('save_app_config').map((a) => a['keepUnreadable'])).toEqual([true, true]);
    // Once at the start, once where the file went.
    expect(showToast).toHaveBeenCalledTimes(2);
  });

  it('keeps nothing when the file was read and used', async () => {
    const { result } = start(() => twoStyles, () => null);
    await waitFor(() => expect(result.current.isLoaded).toBe(true));
    await act(() => result.current.setLanguage('en'));
    expect(native.callsOf('save_app_config')).toEqual([{ configData: expect.any(String) }]);
    expect(showToast).not.toHaveBeenCalled();
  });

  it('loads a stored document unchanged and writes it back with only the change applied', async () => {
    const { result } = start(() => twoStyles);
    await waitFor(() => expect(result.current.isLoaded).toBe(true));
    expect(saved()).toEqual([]);
    expect(result.current.activeStyle.id).toBe('b');
    let ok = false;
    await act(async () => void (ok = await result.current.deleteStyle('b')));
    expect(ok).toBe(true);
    expect(result.current.config.summaryStyles).toHaveLength(1);
    expect(saved()).toEqual([
      '{"x":1,"summaryStyles":[{"id":"a","name":"A","systemPrompt":"","userPrompt":""}],"activeStyleId":"a","version":7,"maxFileSizeMb":50}',
    ]);
  });

  it('keeps the saved document when a save fails and says why, for the change and those built on it', async () => {
    const { result } = start(() => twoStyles, () => {
      throw { type: 'FileWriteError', message: 'Failed to write config.json.tmp: denied' };
    });
    await waitFor(() => expect(result.current.isLoaded).toBe(true));
    const outcomes: Promise<unknown>[] = [];
    act(() => {
      outcomes.push(result.current.deleteStyles(['a']));
      outcomes.push(result.current.setActiveStyleId('a'));
    });
    const settled = await act(() => Promise.allSettled(outcomes));
    expect(settled).toEqual([
      { status: 'rejected', reason: new Error('The deletion could not be saved: Failed to write config.json.tmp: denied') },
      {
        status: 'rejected',
        reason: new Error('Undone as well: the style choice came after the deletion, which could not be saved.'),
      },
    ]);
    // Only the failed save was tried: the one built on it never reached the file.
    expect(saved()).toHaveLength(1);
    expect(result.current.config).toEqual(JSON.parse(twoStyles));
  });

  it('builds a change made before the last save answered on that change, so both land', async () => {
    const held: (() => void)[] = [];
    const { result } = start(
      () => twoStyles,
      () => new Promise<null>((resolve) => held.push(() => resolve(null))),
    );
    await waitFor(() => expect(result.current.isLoaded).toBe(true));
    let added: Promise<void> = Promise.resolve();
    let language: Promise<void> = Promise.resolve();
    act(() => {
      added = result.current.addStyle({ id: '', name: 'C', systemPrompt: 's', userPrompt: 'u' });
      language = result.current.setLanguage('en');
    });
    await waitFor(() => expect(held).toHaveLength(1));
    // Nothing shows before its save has answered.
    expect(result.current.config.summaryStyles).toHaveLength(2);
    await act(async () => {
      held[0]!();
      await added;
    });
    expect(result.current.config.summaryStyles.map((s) => s.id)).toEqual(['a', 'b', 'id-1']);
    await waitFor(() => expect(held).toHaveLength(2));
    await act(async () => {
      held[1]!();
      await language;
    });
    expect(result.current.config.language).toBe('en');
    expect(result.current.config.summaryStyles.map((s) => s.id)).toEqual(['a', 'b', 'id-1']);
    expect(JSON.parse(saved()[1] as string)).toMatchObject({ language: 'en', summaryStyles: [{}, {}, { name: 'C' }] });
  });

  it('reports import failures and counts, saving only what it accepted', async () => {
    const { result } = start(() => twoStyles);
    await waitFor(() => expect(result.current.isLoaded).toBe(true));
    await expect(result.current.importStyles('{"summaryStyles":[]}')).rejects.toThrow(
      'No valid styles found in import file',
    );
    let count = 0;
    await act(async () => void (count = await result.current.importStyles(result.current.exportStyles(['a']))));
    expect(count).toBe(1);
    expect(result.current.config.summaryStyles.map((s) => s.id)).toEqual(['a', 'b', 'id-1']);
    expect(saved()).toHaveLength(1);
  });
});
