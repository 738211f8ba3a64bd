// @vitest-environment jsdom
import { act, renderHook, waitFor } from '@testing-library/react';
import { StrictMode } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { type FakeNative, installFakeNative } from '../../testing/fakeNative';
import { DEFAULT_APP_CONFIG, serializeConfig } from './appConfigLogic';
import { useAppConfig } from './useAppConfig';

let native: FakeNative;
afterEach(() => native.restore());

const stored =
  '{"summaryStyles":[{"id":"a","name":"A","systemPrompt":"","userPrompt":""}],"activeStyleId":"a","language":"de"}';

function start(
  bootData: Record<string, unknown> | undefined,
  onDisk: string | null = stored,
  wrapper?: typeof StrictMode,
) {
  native = installFakeNative({
    bootData,
    commands: { load_app_config: () => onDisk, save_app_config: () => null },
  });
  return renderHook(() => useAppConfig(), { wrapper });
}

describe('the settings document handed over with the page', () => {
  it('is used without asking the native side', async () => {
    const { result } = start({ load_app_config: stored }, null);
    await waitFor(() => expect(result.current.isLoaded).toBe(true));
    expect(result.current.config.language).toBe('de');
    expect(native.callsOf('load_app_config')).toEqual([]);
    expect(native.callsOf('save_app_config')).toEqual([]);
  });

  // The main screen is then the page's first paint, with no loading view before it; strict mode
  // renders twice and must find the document both times.
  it.each([
    ['once', undefined],
    ['twice in strict mode', StrictMode],
  ])('is in the first render when the page renders %s', async (_, wrapper) => {
    const { result } = start({ load_app_config: stored }, null, wrapper);
    expect(result.current.isLoaded).toBe(true);
    expect(result.current.config.language).toBe('de');
    await native.settled();
    expect(native.callsOf('load_app_config')).toEqual([]);
    expect(native.callsOf('save_app_config')).toEqual([]);
  });

  it('being absent on a first start still saves and uses the defaults', async () => {
    const { result } = start({ load_app_config: null }, stored);
    await waitFor(() => expect(result.current.isLoaded).toBe(true));
    expect(result.current.config).toEqual(DEFAULT_APP_CONFIG);
    await waitFor(() =>
      expect(native.callsOf('save_app_config')).toEqual([
        { configData: serializeConfig(DEFAULT_APP_CONFIG) },
      ]),
    );
    expect(native.callsOf('load_app_config')).toEqual([]);
  });

  it('that cannot be used leaves the defaults, says so at once, and the first change keeps the file beside', async () => {
    const showToast = vi.fn((_message: string, _type?: string) => '');
    native = installFakeNative({
      bootData: { load_app_config: '{"summaryStyles":[{"id":"a","na' },
      commands: { load_app_config: () => stored, save_app_config: () => null },
    });
    const { result } = renderHook(() => useAppConfig(showToast));
    expect(result.current.isLoaded).toBe(true);
    expect(result.current.config).toEqual(DEFAULT_APP_CONFIG);
    expect(showToast.mock.calls).toEqual([['The settings could not be read, so the defaults apply.', 'warning']]);
    await act(() => result.current.setLanguage('en'));
    expect(native.callsOf('save_app_config')).toEqual([
      { configData: serializeConfig({ ...DEFAULT_APP_CONFIG, language: 'en' }), keepUnreadable: true },
    ]);
    expect(native.callsOf('load_app_config')).toEqual([]);
  });

  it.each([
    ['the window handed nothing over', undefined],
    ['the window could not read the settings', { 'app:version': '0.1.5' }],
    ['the answer has the wrong shape', { load_app_config: { language: 'fr' } }],
  ])('is asked for over the channel when %s', async (_, bootData) => {
    const { result } = start(bootData);
    await waitFor(() => expect(result.current.isLoaded).toBe(true));
    expect(result.current.config.language).toBe('de');
    expect(native.callsOf('load_app_config')).toEqual([{}]);
  });

  it('is asked for again when the page starts again in the same document', async () => {
    const first = start({ load_app_config: '{"summaryStyles":[]}' });
    await waitFor(() => expect(first.result.current.isLoaded).toBe(true));
    first.unmount();
    // A second start of the page finds the early answer used up and reads what is on disk now.
    const second = renderHook(() => useAppConfig());
    await waitFor(() => expect(second.result.current.isLoaded).toBe(true));
    expect(second.result.current.config.language).toBe('de');
    expect(native.callsOf('load_app_config')).toEqual([{}]);
  });
});
