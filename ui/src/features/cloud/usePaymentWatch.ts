import { useCallback, useEffect, useRef } from 'react';

import type { MeResponse } from '../../lib/commands';
import { useLatest } from '../../lib/useLatest';
import { fetchStatus } from './api';
import {
  type PaymentWatch,
  type PaymentWatchIntervals,
  isPaymentIn,
  nextPaymentWatchStep,
  stopWaitingFor,
} from './paymentWatchLogic';

export interface PaymentWatchOptions extends PaymentWatchIntervals {
  // How long a payment is watched for from the moment its checkout page opened.
  timeoutMs: number;
  // Every status the watch received, with the balance from before the checkout.
  onStatus: (me: MeResponse, balanceBefore: number) => void;
  // A watch that was waiting reached its deadline without seeing the payment.
  onMissed: () => void;
}

export interface PaymentWatcher {
  // Watches for a payment that raises the balance above `balanceBefore`; ends any watch before.
  start: (balanceBefore: number) => void;
  // The payment being waited for is watched on quietly until its deadline.
  stopWaiting: () => void;
  // Ends the watch, if one runs.
  end: () => void;
}

// The one payment the page watches for at a time: a chain of status questions on one timer.
// A question answered after its watch was stopped or replaced counts for nothing.
export function usePaymentWatch(options: PaymentWatchOptions): PaymentWatcher {
  const latest = useLatest(options);
  const current = useRef<{ watch: PaymentWatch; timer: ReturnType<typeof setTimeout> | null } | null>(null);

  const end = useCallback(() => {
    const running = current.current;
    if (running?.timer != null) clearTimeout(running.timer);
    current.current = null;
  }, []);

  const follow = useCallback(
    (watch: PaymentWatch) => {
      end();
      const entry: { watch: PaymentWatch; timer: ReturnType<typeof setTimeout> | null } = { watch, timer: null };
      current.current = entry;
      const isCurrent = () => current.current === entry;
      const next = () => {
        const step = nextPaymentWatchStep(watch, Date.now(), {
          waitingPollMs: latest.current.waitingPollMs,
          stoppedPollMs: latest.current.stoppedPollMs,
        });
        if (step.kind === 'end') {
          current.current = null;
          if (step.paymentMissed) latest.current.onMissed();
          return;
        }
        entry.timer = setTimeout(() => {
          entry.timer = null;
          fetchStatus().then(
            (me) => {
              if (!isCurrent()) return;
              latest.current.onStatus(me, watch.balanceBefore);
              if (isPaymentIn(watch, me)) current.current = null;
              else next();
            },
            // A failed question is passed over; the next one may get through.
            () => isCurrent() && next(),
          );
        }, step.delayMs);
      };
      next();
    },
    [end, latest],
  );

  const start = useCallback(
    (balanceBefore: number) =>
      follow({ mode: 'waiting', balanceBefore, deadline: Date.now() + latest.current.timeoutMs }),
    [follow, latest],
  );

  const stopWaiting = useCallback(() => {
    const running = current.current;
    if (running === null || running.watch.mode === 'stopped') return;
    follow(stopWaitingFor(running.watch));
  }, [follow]);

  useEffect(() => end, [end]);

  return { start, stopWaiting, end };
}
