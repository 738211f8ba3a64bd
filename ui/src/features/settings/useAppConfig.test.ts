// @vitest-environment jsdom
import { act, renderHook, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';

import { type FakeNative, installFakeNative } from '../../testing/fakeNative';
import { DEFAULT_APP_CONFIG, serializeConfig } from './appConfigLogic';
import { useAppConfig } from './useAppConfig';

let native: FakeNative;
afterEach(() => native.restore());

function start(stored: () => unknown, save: (args: Record<string, unknown>) => unknown = () => null) {
  native = installFakeNative({ commands: { load_app_config: stored, save_app_config: save } });
  let n = 0;
  return renderHook(() => useAppConfig(() => `id-${++n}`));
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
    ['the file is not JSON', () => '{'],
    ['its styles are unusable', () => '{"summaryStyles":[]}'],
  ])('falls back to the defaults without saving when %s', async (_, stored) => {
    const { result } = start(stored);
    await waitFor(() => expect(result.current.isLoaded).toBe(true));
    expect(result.current.config).toEqual(DEFAULT_APP_CONFIG);
    expect(saved()).toEqual([]);
    // The first change writes the default document carrying that change.
    act(() => result.current.setLanguage('en'));
    await waitFor(() => expect(result.current.config.language).toBe('en'));
    expect(saved()).toEqual([serializeConfig({ ...DEFAULT_APP_CONFIG, language: 'en' })]);
  });

  it('loads a stored document unchanged and writes it back with only the change applied', async () => {
    const { result } = start(() => twoStyles);
    await waitFor(() => expect(result.current.isLoaded).toBe(true));
    expect(saved()).toEqual([]);
    expect(result.current.activeStyle.id).toBe('b');
    let ok = false;
    act(() => void (ok = result.current.deleteStyle('b')));
    expect(ok).toBe(true);
    await waitFor(() => expect(result.current.config.summaryStyles).toHaveLength(1));
    expect(saved()).toEqual([
      '{"x":1,"summaryStyles":[{"id":"a","name":"A","systemPrompt":"","userPrompt":""}],"activeStyleId":"a","version":7,"maxFileSizeMb":50}',
    ]);
  });

  it('keeps the document in memory when a save fails, yet returns what the change did', async () => {
    const { result } = start(() => twoStyles, () => {
      throw { type: 'FileWriteError', message: 'Failed to write config.json.tmp: denied' };
    });
    await waitFor(() => expect(result.current.isLoaded).toBe(true));
    let removed = 0;
    act(() => void (removed = result.current.deleteStyles(['a'])));
    expect(removed).toBe(1);
    act(() => result.current.setActiveStyleId('a'));
    await waitFor(() => expect(saved()).toHaveLength(2));
    await act(() => native.settled());
    expect(result.current.config).toEqual(JSON.parse(twoStyles));
  });

  it('reports import failures and counts, saving only what it accepted', async () => {
    const { result } = start(() => twoStyles);
    await waitFor(() => expect(result.current.isLoaded).toBe(true));
    expect(result.current.importStyles('{"summaryStyles":[]}')).toEqual({
      ok: false,
      error: 'No valid styles found in import file',
    });
    expect(result.current.importStyles(result.current.exportStyles(['a']))).toEqual({ ok: true, count: 1 });
    await waitFor(() => expect(result.current.config.summaryStyles.map((s) => s.id)).toEqual(['a', 'b', 'id-1']));
    expect(saved()).toHaveLength(1);
  });
});
