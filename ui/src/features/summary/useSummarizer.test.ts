// @vitest-environment jsdom
import { act, renderHook, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { type FakeNative, installFakeNative } from '../../testing/fakeNative';
import { SUMMARY_FAILED } from './summaryLogic';
import { useSummarizer } from './useSummarizer';

const options = { apiKey: 'sk-1', endpoint: 'http://proxy/v1', model: 'claude-opus-4-6', maxTokens: 16384, temperature: 0.4 };

describe('useSummarizer', () => {
  let native: FakeNative;
  beforeEach(() => {
    native = installFakeNative({ commands: { generate_report: () => '<thinking>\nplan\n</thinking>\n\nThe summary' } });
  });
  afterEach(() => native.restore());

  it('sends exactly the plain request and keeps the answer without its reasoning', async () => {
    const { result } = renderHook(() => useSummarizer());
    let outcome;
    await act(async () => void (outcome = await result.current.summarize('SYS', 'Do: {{transcription}}', ' t ', options)));
    expect(outcome).toEqual({ summary: 'The summary', error: null });
    expect(result.current).toMatchObject({ summary: 'The summary', error: '', isSummarizing: false });
    expect(native.callsOf('generate_report')).toEqual([
      {
        provider: 'zelmar-cloud',
        model: 'claude-opus-4-6',
        apiKey: 'sk-1',
        maxTokens: 16384,
        temperature: 0.4,
        systemPrompt: 'SYS',
        userPrompt: 'Do:  t ',
        thinking: null,
        effort: null,
        extendedContext: null,
        endpoint: 'http://proxy/v1',
        promptId: null,
      },
    ]);
  });

  it.each([
    ['a command error object', { type: 'ConfigError', message: 'Zelmar Cloud requires an endpoint URL.' }, SUMMARY_FAILED],
    ['a plain refusal', 'invalid args `apiKey` for command `generate_report`', 'invalid args `apiKey` for command `generate_report`'],
  ])('reports %s and clears the previous summary', async (_name, failure, text) => {
    const { result } = renderHook(() => useSummarizer());
    await act(() => result.current.summarize('S', 'U', 'x', options));
    native.answer('generate_report', () => {
      throw failure;
    });
    let outcome;
    await act(async () => void (outcome = await result.current.summarize('S', 'U', 'x', options)));
    expect(outcome).toEqual({ summary: null, error: text });
    expect(result.current).toMatchObject({ summary: '', error: text, isSummarizing: false });
  });

  it('sends nothing for a blank transcript', async () => {
    const { result } = renderHook(() => useSummarizer());
    let outcome;
    await act(async () => void (outcome = await result.current.summarize('S', 'U', ' \n\u3000', options)));
    expect(outcome).toEqual({ summary: null, error: 'There is no transcription to summarise yet.' });
    expect(native.calls).toHaveLength(0);
  });

  it('is busy while the request runs', async () => {
    // The fake side runs the handler a moment after the call is recorded: the test answers only
    // once the handler holds the request, or the answer would go nowhere.
    let answer: ((text: string) => void) | undefined;
    native.answer('generate_report', () => new Promise<string>((resolve) => (answer = resolve)));
    const { result } = renderHook(() => useSummarizer());
    let pending: Promise<unknown> = Promise.resolve();
    act(() => void (pending = result.current.summarize('S', 'U', 'x', options)));
    await waitFor(() => expect(answer).toBeDefined());
    expect(native.callsOf('generate_report')).toHaveLength(1);
    expect(result.current.isSummarizing).toBe(true);
    await act(async () => {
      answer?.('done');
      await pending;
    });
    expect(result.current).toMatchObject({ isSummarizing: false, summary: 'done' });
  });
});
