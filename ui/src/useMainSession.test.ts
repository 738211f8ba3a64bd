// @vitest-environment jsdom
import { act, renderHook } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';

import { useMainSession } from './useMainSession';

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
