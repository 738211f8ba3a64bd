// How the page watches for a payment made on the service's checkout page, free of React: when it
// asks the status next, and when the watch ends.
import type { MeResponse } from '../../lib/commands';
import { hasBalanceRisen } from './cloudAccountLogic';

// After "Stop waiting" the payment may still land: the status is asked this often until the
// top-up's wait would have ended.
export const STOPPED_WAIT_POLL_INTERVAL_MS = 60_000;

// One payment being watched. `waiting` while a dialog waits for it and says so; `stopped` once
// the user stopped waiting: it is then asked about rarely and its end says nothing.
export interface PaymentWatch {
  mode: 'waiting' | 'stopped';
  // The balance before the checkout: a payment shows as a rise above it.
  balanceBefore: number;
  // Until when the payment is watched for (clock time in ms).
  deadline: number;
}

export interface PaymentWatchIntervals {
  waitingPollMs: number;
  stoppedPollMs: number;
}

// What the watch does next: ask the status after `delayMs`, or end. A waiting watch tests the
// deadline before each wait, so its last question starts up to one interval after the deadline;
// a stopped one asks at most once a minute, the last time at the deadline.
export type PaymentWatchStep =
  | { kind: 'ask'; delayMs: number }
  | { kind: 'end'; paymentMissed: boolean };

export function nextPaymentWatchStep(
  watch: PaymentWatch,
  now: number,
  intervals: PaymentWatchIntervals,
): PaymentWatchStep {
  const left = watch.deadline - now;
  if (left <= 0) return { kind: 'end', paymentMissed: watch.mode === 'waiting' };
  if (watch.mode === 'waiting') return { kind: 'ask', delayMs: intervals.waitingPollMs };
  return { kind: 'ask', delayMs: Math.min(intervals.stoppedPollMs, left) };
}

// Whether a status ends the watch: the payment shows.
export function isPaymentIn(watch: PaymentWatch, me: MeResponse): boolean {
  return hasBalanceRisen(watch.balanceBefore, me);
}

// The same payment, watched quietly from now on.
export function stopWaitingFor(watch: PaymentWatch): PaymentWatch {
  return { ...watch, mode: 'stopped' };
}

// The balance that a checkout's payment must rise above: the one the service reports as that
// checkout starts. The page's own figure may be minutes old, and a payment made since (an
// earlier checkout's, after "Stop waiting") would be taken for this one's. Only when the service
// does not answer does the page's last figure stand in, else 0.
export function balanceBeforeCheckout(reported: MeResponse | null, lastKnown: MeResponse | null): number {
  return (reported ?? lastKnown)?.balance_display_eur ?? 0;
}
