import { describe, expect, it } from 'vitest';

import type { MeResponse } from '../../lib/commands';
import {
  type PaymentWatch,
  type PaymentWatchStep,
  balanceBeforeCheckout,
  isPaymentIn,
  nextPaymentWatchStep,
  stopWaitingFor,
} from './paymentWatchLogic';

const intervals = { waitingPollMs: 3_000, stoppedPollMs: 60_000 };
const waiting: PaymentWatch = { mode: 'waiting', balanceBefore: 5, deadline: 300_000 };
const stopped = stopWaitingFor(waiting);

describe('the next step of a payment watch', () => {
  it.each([
    ['waiting, before the deadline: ask after the interval', waiting, 1_000, { kind: 'ask', delayMs: 3_000 }],
    ['waiting, just before the deadline: one more full interval', waiting, 299_999, { kind: 'ask', delayMs: 3_000 }],
    ['waiting, at the deadline: the payment was missed', waiting, 300_000, { kind: 'end', paymentMissed: true }],
    ['stopped, minutes left: in a minute', stopped, 1_000, { kind: 'ask', delayMs: 60_000 }],
    ['stopped, less than a minute left: at the deadline', stopped, 280_000, { kind: 'ask', delayMs: 20_000 }],
    ['stopped, at the deadline: ends quietly', stopped, 300_000, { kind: 'end', paymentMissed: false }],
    ['stopped, past it: ends quietly', stopped, 310_000, { kind: 'end', paymentMissed: false }],
  ] as [string, PaymentWatch, number, PaymentWatchStep][])('%s', (_name, watch, now, step) => {
    expect(nextPaymentWatchStep(watch, now, intervals)).toEqual(step);
  });

  it('stopping the wait keeps the payment and its deadline', () => {
    expect(stopped).toEqual({ mode: 'stopped', balanceBefore: 5, deadline: 300_000 });
  });
});

describe('a payment shows', () => {
  const me = (balance: number) => ({ balance_display_eur: balance }) as MeResponse;
  it.each([
    ['a rise above the step', 5.0011, true],
    ['a rise of exactly the step does not count', 5.001, false],
    ['an unchanged balance', 5, false],
    ['a fall', 2, false],
  ])('%s', (_name, balance, paid) => {
    expect(isPaymentIn(waiting, me(balance))).toBe(paid);
  });
});

describe('the balance before a checkout', () => {
  const me = (balance: number) => ({ balance_display_eur: balance }) as MeResponse;
  // The page showed 5; an earlier checkout's 20 may have landed at the service since.
  it.each([
    ['is what the service reports as the checkout starts', me(25), me(5), 25],
    ['is reported even when lower than the page showed', me(3.5), me(5), 3.5],
    ['is the page\'s last figure when the service does not answer', null, me(5), 5],
    ['is 0 with neither', null, null, 0],
    ['is the reported one when the page knew none', me(0.5), null, 0.5],
  ])('%s', (_name, reported, lastKnown, before) => {
    expect(balanceBeforeCheckout(reported, lastKnown)).toBe(before);
  });

  it('lets an earlier payment that landed before the checkout not count as this one', () => {
    const before = balanceBeforeCheckout(me(25), me(5));
    expect(isPaymentIn({ ...waiting, balanceBefore: before }, me(25))).toBe(false);
    expect(isPaymentIn({ ...waiting, balanceBefore: before }, me(35))).toBe(true);
  });
});
