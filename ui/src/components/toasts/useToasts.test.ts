// @vitest-environment jsdom
import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { useToasts } from './useToasts';

describe('useToasts', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    ['info', undefined, 3000],
    ['success', 'success', 3000],
    ['warning', 'warning', 5000],
    ['error', 'error', 6000],
  ] as const)('keeps a %s toast for its duration', (type, given, ms) => {
    const { result } = renderHook(() => useToasts());
    act(() => void result.current.showToast('Saved', given));
    expect(result.current.toasts).toEqual([{ id: expect.stringMatching(/^toast-\d+$/), message: 'Saved', type }]);
    act(() => vi.advanceTimersByTime(ms - 1));
    expect(result.current.toasts).toHaveLength(1);
    act(() => vi.advanceTimersByTime(1));
    expect(result.current.toasts).toHaveLength(0);
  });

  it('numbers toasts in order, keeps them in order and lets each go after its own time', () => {
    const { result } = renderHook(() => useToasts());
    let first = '';
    let second = '';
    act(() => {
      first = result.current.showToast('one', 'success');
      second = result.current.showToast('two', 'error');
    });
    expect(Number(second.slice(6))).toBe(Number(first.slice(6)) + 1);
    expect(result.current.toasts.map((t) => t.message)).toEqual(['one', 'two']);
    act(() => vi.advanceTimersByTime(3000));
    expect(result.current.toasts.map((t) => t.message)).toEqual(['two']);
  });

  it('dismisses at once, cancels the timer, ignores unknown ids and keeps its functions', () => {
    const { result } = renderHook(() => useToasts());
    const { showToast, dismissToast } = result.current;
    let id = '';
    act(() => void (id = showToast('gone soon', 'warning')));
    act(() => dismissToast('toast-0'));
    expect(result.current.toasts).toHaveLength(1);
    act(() => dismissToast(id));
    expect(result.current.toasts).toHaveLength(0);
    act(() => void showToast('next', 'warning'));
    act(() => vi.advanceTimersByTime(4999));
    expect(result.current.toasts.map((t) => t.message)).toEqual(['next']);
    expect(result.current.showToast).toBe(showToast);
    expect(result.current.dismissToast).toBe(dismissToast);
    expect(vi.getTimerCount()).toBe(1);
  });
});
