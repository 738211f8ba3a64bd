import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import type { MeResponse } from '../../lib/commands';
import { type Asked, askWithin, creditCheckWarning, creditVerdict } from './creditCheckLogic';

const me = (out: boolean) => ({ balance_display_eur: out ? 0 : 10, out_of_credit: out }) as MeResponse;

describe('a question asked within a time limit', () => {
  beforeEach(() => void vi.useFakeTimers());
  afterEach(() => void vi.useRealTimers());

  it.each([
    ['an answer in time', (settle: Settle) => settle.answer('paid'), 4_999, { kind: 'answered', value: 'paid' }],
    ['a failure in time', (settle: Settle) => settle.fail('down'), 100, { kind: 'failed', failure: 'down' }],
    ['no answer in time', (settle: Settle) => settle.answer('paid'), 5_001, { kind: 'late' }],
  ] as [string, (settle: Settle) => void, number, Asked<string>][])('%s', async (_name, settleWith, after, outcome) => {
    let settle!: Settle;
    const question = new Promise<string>((answer, fail) => (settle = { answer, fail }));
    const asked = askWithin(question, 5_000);
    await vi.advanceTimersByTimeAsync(after);
    settleWith(settle);
    await expect(asked).resolves.toEqual(outcome);
  });

  it('an answer in time leaves no timer behind', async () => {
    await askWithin(Promise.resolve(1), 5_000);
    expect(vi.getTimerCount()).toBe(0);
  });
});

type Settle = { answer: (value: string) => void; fail: (failure: unknown) => void };

describe('the credit verdict', () => {
  it.each([
    ['the answer says credit', { kind: 'answered', value: me(false) }, me(true), true],
    ['the answer says used up', { kind: 'answered', value: me(true) }, me(false), false],
    ['failed: the latest status stands (used up)', { kind: 'failed', failure: 'x' }, me(true), false],
    ['late: the latest status stands (credit came meanwhile)', { kind: 'late' }, me(false), true],
    ['late with no status at all: the action goes on', { kind: 'late' }, null, true],
  ] as [string, Asked<MeResponse>, MeResponse | null, boolean][])('%s', (_name, asked, latest, allowed) => {
    expect(creditVerdict(asked, latest)).toBe(allowed);
  });

  it.each([
    ['a registration under way says nothing', { type: 'ConfigError', message: 'not_registered' }, null],
    ['any other failure is named', { type: 'NetworkError', message: 'refused' }, 'refused'],
  ])('%s', (_name, failure, line) => {
    expect(creditCheckWarning(failure)).toBe(line);
  });
});
