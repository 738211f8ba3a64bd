import { describe, expect, it, vi } from 'vitest';

import {
  clearBoth,
  clearSummary,
  kindOfEntry,
  runSummarise,
  type SummariseDeps,
} from './mainScreenLogic';

describe('clear actions', () => {
  it.each([
    ['both blank', ' \n', '\u2028', { cleared: false, toast: 'Already empty' }],
    ['a transcript only', 'text', '  ', { cleared: true, toast: 'Cleared' }],
    ['a summary present', '', 'sum', { cleared: true, toast: 'Cleared — your summarized session is saved in History' }],
  ])('transcript and summary with %s', (_, transcript, summary, expected) => {
    expect(clearBoth(transcript, summary)).toEqual(expected);
  });

  it.each([
    ['blank', '\t', { cleared: false, toast: 'Already empty' }],
    ['present', 'sum', { cleared: true, toast: 'Summary cleared' }],
  ])('summary %s', (_, summary, expected) => {
    expect(clearSummary(summary)).toEqual(expected);
  });

  it.each([
    ['', 'typed'],
    ['upload', 'upload'],
  ])('an entry of kind "%s" loads as %s', (kind, expected) => {
    expect(kindOfEntry(kind)).toBe(expected);
  });
});

describe('runSummarise', () => {
  const style = { id: 'minutes', name: 'Meeting minutes', systemPrompt: 'sys', userPrompt: 'usr' };

  function deps(over: Partial<SummariseDeps> = {}) {
    const events: string[] = [];
    const d: SummariseDeps = {
      credential: { apiKey: 'k', endpoint: 'http://e/v1' },
      ensureCredit: vi.fn(async () => true),
      transcript: ' hello ',
      kind: 'meeting',
      style,
      summarize: vi.fn(async () => ({ summary: 'The summary', error: null })),
      setSummary: vi.fn((text: string) => void events.push(`summary:${text}`)),
      dismissError: vi.fn(() => void events.push('error dismissed')),
      isSameSession: () => true,
      addHistory: vi.fn(async () => void events.push('saved')),
      buildEntry: (session) => ({
        id: '20261216101500_id',
        createdAt: '2026-12-16T09:15:00.005Z',
        kind: session.kind,
        styleId: session.style.id,
        styleName: session.style.name,
        transcript: session.transcript,
        summary: session.summary,
      }),
      showToast: vi.fn((message: string, type?: string) => {
        events.push(`${type}:${message}`);
        return '';
      }),
      ...over,
    };
    return { d, events };
  }

  it.each([
    ['no credential', { credential: null }, ['error:Connecting to Zelmar Cloud…'], false],
    ['no credit', { ensureCredit: async () => false }, [], true],
    ['a blank transcript', { transcript: ' \u00a0\n' }, ['error:No transcript to summarise'], true],
  ] as const)('stops with %s', async (_, over, expected, creditAsked) => {
    const ensureCredit = vi.fn((over as Partial<SummariseDeps>).ensureCredit ?? (async () => true));
    const { d, events } = deps({ ...over, ensureCredit } as Partial<SummariseDeps>);
    await runSummarise(d);
    expect(events).toEqual(expected);
    expect(ensureCredit).toHaveBeenCalledTimes(creditAsked ? 1 : 0);
    expect(d.summarize).not.toHaveBeenCalled();
  });

  it('asks with the style and model settings, then shows, saves and announces in order', async () => {
    const { d, events } = deps();
    await runSummarise(d);
    expect(d.summarize).toHaveBeenCalledWith('sys', 'usr', ' hello ', {
      apiKey: 'k',
      endpoint: 'http://e/v1',
      model: 'claude-opus-4-6',
      maxTokens: 16384,
      temperature: 0.4,
    });
    expect(events).toEqual(['summary:The summary', 'saved', 'success:Summary ready']);
    expect(d.addHistory).toHaveBeenCalledWith({
      id: '20261216101500_id',
      createdAt: '2026-12-16T09:15:00.005Z',
      kind: 'meeting',
      styleId: 'minutes',
      styleName: 'Meeting minutes',
      transcript: ' hello ',
      summary: 'The summary',
    });
  });

  it('warns before "Summary ready" when the history save fails', async () => {
    const { d, events } = deps({ addHistory: async () => Promise.reject(new Error('disk')) });
    await runSummarise(d);
    expect(events).toEqual([
      'summary:The summary',
      'warning:Summary generated, but history save failed',
      'success:Summary ready',
    ]);
  });

  it.each([
    ['saved', async () => void 0, ['saved', 'success:The summary of your earlier transcript was saved in History']],
    [
      'not saved',
      async () => Promise.reject({ type: 'FileWriteError', message: 'Read-only file system (os error 30)' }),
      ['error:The summary of your earlier transcript could not be saved in History: Read-only file system (os error 30)'],
    ],
  ])('leaves a summary of a session no longer shown off the screen, %s in History', async (_name, save, expected) => {
    const { d, events } = deps({
      isSameSession: () => false,
      addHistory: vi.fn(async (entry) => {
        await save();
        events.push('saved');
        return entry;
      }),
    });
    await runSummarise(d);
    expect(events).toEqual(expected);
    expect(d.addHistory).toHaveBeenCalledWith(expect.objectContaining({ transcript: ' hello ', summary: 'The summary' }));
  });

  it.each([
    ['shown', true, ['error:ZelmarCloud API error']],
    [
      'no longer shown',
      false,
      ['error dismissed', 'error:The summary of your earlier transcript failed: ZelmarCloud API error'],
    ],
  ])('keeps the summary and tells the failure of a session %s', async (_name, sameSession, expected) => {
    const { d, events } = deps({
      summarize: async () => ({ summary: null, error: 'ZelmarCloud API error' }),
      isSameSession: () => sameSession,
    });
    await runSummarise(d);
    expect(events).toEqual(expected);
    expect(d.addHistory).not.toHaveBeenCalled();
  });
});
