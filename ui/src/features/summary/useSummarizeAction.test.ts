// @vitest-environment jsdom
import { act, cleanup, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';

import { useSummarizeAction } from './useSummarizeAction';

// A promise the test settles by hand.
function later<T>() {
  let settle!: (value: T) => void;
  const promise = new Promise<T>((resolve) => (settle = resolve));
  return { promise, settle };
}

describe('useSummarizeAction', () => {
  afterEach(cleanup);

  it('is busy from the press, through the credit check and the summary, and takes no second press meanwhile', async () => {
    const credit = later<boolean>();
    const summary = later<void>();
    const { result } = renderHook(() => useSummarizeAction(() => credit.promise));
    let runs = 0;
    const flow = async (ensureCredit: () => Promise<boolean>) => {
      runs += 1;
      if (await ensureCredit()) await summary.promise;
    };

    act(() => result.current.press(flow));
    expect(result.current.step).toBe('checkingCredit');
    act(() => result.current.press(flow));
    await act(async () => credit.settle(true));
    expect(result.current.step).toBe('summarizing');
    act(() => result.current.press(flow));
    await act(async () => summary.settle());
    expect(result.current.step).toBe('idle');
    expect(runs).toBe(1);

    act(() => result.current.press(flow));
    expect(runs).toBe(2);
  });

  it.each([
    ['the check says no', false],
    ['the check says yes and the rest ends', true],
  ])('is ready again once %s', async (_name, allowed) => {
    const { result } = renderHook(() => useSummarizeAction(async () => allowed));
    await act(async () => result.current.press(async (ensureCredit) => void (await ensureCredit())));
    expect(result.current.step).toBe('idle');
  });
});
