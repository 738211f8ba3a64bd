// @vitest-environment jsdom
import { act, renderHook } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';

import type { HistoryEntry } from './lib/commands';
import { type SummariseDeps, runSummarise } from './mainScreenLogic';
import { type MainSession, useMainSession } from './useMainSession';

function start() {
  const showToast = vi.fn();
  let renders = 0;
  const hook = renderHook(() => {
    renders += 1;
    return useMainSession(showToast);
  });
  return { hook, showToast, renders: () => renders };
}

describe('useMainSession', () => {
  it('renders the main screen again only when the transcript turns blank or stops being blank', () => {
    const { hook, renders } = start();
    const first = renders();
    act(() => hook.result.current.setTranscript('a'));
    expect(renders()).toBe(first + 1);
    for (const text of ['ab', 'ab ', 'ab c']) act(() => hook.result.current.setTranscript(text));
    expect(renders()).toBe(first + 1);
    // Read at any time, the transcript is the one typed last.
    expect(hook.result.current.transcript).toBe('ab c');
    act(() => hook.result.current.setTranscript('  '));
    expect(renders()).toBe(first + 2);
  });

  it('lets results arriving together all land and clears both texts with one toast', () => {
    const { hook, showToast } = start();
    act(() => {
      hook.result.current.appendTranscript('one', 'upload');
      hook.result.current.appendTranscript('two', 'meeting');
    });
    expect(hook.result.current.transcript).toBe('one\n\ntwo');
    expect(hook.result.current.kind).toBe('meeting');
    act(() => hook.result.current.setSummary('sum'));
    act(() => hook.result.current.clearAll());
    expect(hook.result.current.transcript).toBe('');
    expect(hook.result.current.summary).toBe('');
    expect(showToast).toHaveBeenCalledTimes(1);
    expect(showToast.mock.calls[0]?.[1]).toBe('success');
  });

  it('tells its one subscriber of every change, and no more after it left', () => {
    const { hook } = start();
    const seen: string[] = [];
    const store = hook.result.current.transcriptStore;
    const leave = store.subscribe(() => seen.push(store.get()));
    act(() => hook.result.current.setTranscript('x'));
    act(() => hook.result.current.setTranscript('x'));
    act(() => hook.result.current.setTranscript('xy'));
    leave();
    act(() => hook.result.current.setTranscript('xyz'));
    expect(seen).toEqual(['x', 'xy']);
  });
});

describe('a summary belongs to the session it was asked for', () => {
  const entry: HistoryEntry = {
    id: '20260101090000_cough',
    createdAt: '2026-01-01T08:00:00.000Z',
    kind: '',
    styleId: 's',
    styleName: 'S',
    transcript: 'A cough since Monday.',
    summary: 'Cough, no fever.',
  };

  // What the user does while the summary of "Broken arm." is being made, and what the screen and
  // History hold once it has arrived.
  it.each<[string, (session: MainSession) => void, { transcript: string; summary: string }, string[]]>([
    ['nothing', () => undefined, { transcript: 'Broken arm.', summary: 'Arm summary' }, ['success:Summary ready']],
    [
      'edits both texts',
      (s) => {
        s.setTranscript('Broken arm, left.');
        s.setSummary('my notes');
      },
      { transcript: 'Broken arm, left.', summary: 'Arm summary' },
      ['success:Summary ready'],
    ],
    ['appends a transcription', (s) => void s.appendTranscript('X-ray done.', 'mic'), { transcript: 'Broken arm.\n\nX-ray done.', summary: 'Arm summary' }, ['success:Summary ready']],
    ['clears the summary only', (s) => s.clearSummary(), { transcript: 'Broken arm.', summary: 'Arm summary' }, ['success:Summary cleared', 'success:Summary ready']],
    [
      'loads another session',
      (s) => s.loadEntry(entry),
      { transcript: 'A cough since Monday.', summary: 'Cough, no fever.' },
      ['success:The summary of your earlier transcript was saved in History'],
    ],
    [
      'clears the screen',
      (s) => s.clearAll(),
      { transcript: '', summary: '' },
      ['success:Cleared — your summarized session is saved in History', 'success:The summary of your earlier transcript was saved in History'],
    ],
    [
      'clears, then types a new transcript',
      (s) => {
        s.clearAll();
        s.setTranscript('Sprained ankle.');
      },
      { transcript: 'Sprained ankle.', summary: '' },
      ['success:Cleared — your summarized session is saved in History', 'success:The summary of your earlier transcript was saved in History'],
    ],
  ])('when the user %s', async (_name, meanwhile, screen, toasts) => {
    const said: string[] = [];
    const showToast = (text: string, type?: string) => {
      said.push(`${type}:${text}`);
      return '';
    };
    const hook = renderHook(() => useMainSession(showToast));
    act(() => {
      hook.result.current.setTranscript('Broken arm.');
      hook.result.current.setSummary('An earlier summary');
    });
    const saved: HistoryEntry[] = [];
    let answer: () => void = () => undefined;
    const session = () => hook.result.current;
    const askedIn = session().sessionNow();
    const deps: SummariseDeps = {
      credential: { apiKey: 'k', endpoint: 'e' },
      ensureCredit: () => true,
      transcript: session().transcript,
      kind: session().kind,
      style: { id: 's', name: 'S', systemPrompt: '', userPrompt: '' },
      summarize: () => new Promise((resolve) => (answer = () => resolve({ summary: 'Arm summary', error: null }))),
      setSummary: (text) => session().setSummary(text),
      dismissError: () => undefined,
      isSameSession: () => session().sessionNow() === askedIn,
      addHistory: async (made) => void saved.push(made),
      buildEntry: (made) => ({ ...entry, id: 'new', kind: made.kind, transcript: made.transcript, summary: made.summary }),
      showToast,
    };
    const running = runSummarise(deps);
    await act(async () => meanwhile(session()));
    await act(async () => {
      answer();
      await running;
    });
    expect({ transcript: session().transcript, summary: session().summary }).toEqual(screen);
    // Whatever the user did, the paid summary is in History with the transcript it was made from.
    expect(saved).toEqual([expect.objectContaining({ transcript: 'Broken arm.', summary: 'Arm summary', kind: 'mic' })]);
    expect(said).toEqual(toasts);
  });
});
