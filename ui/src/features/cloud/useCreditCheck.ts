import { useCallback, useRef, useState } from 'react';

import type { MeResponse } from '../../lib/commands';
import { logger } from '../../lib/logger';
import { useLatest } from '../../lib/useLatest';
import { fetchStatus } from './api';
import { hasCredit } from './cloudAccountLogic';
import { CREDIT_CHECK_LIMIT_MS, askWithin, creditCheckWarning, creditVerdict } from './creditCheckLogic';

export interface CreditCheckOptions {
  // The latest status the page has, read when the check runs.
  latestStatus: () => MeResponse | null;
  // Every status the check received, also one that came after its time was up.
  onStatus: (me: MeResponse) => void;
  // The check said no: the out-of-credit question opens.
  onOutOfCredit: () => void;
}

export interface CreditCheck {
  // Before it says "out of credit" it asks the service once: the latest status may predate a
  // payment. False (and the out-of-credit question) only when the answer, or the status the page
  // has when the question failed or took too long, says the credit is used up. Callers that come
  // while a check runs share it: one question, one verdict, one dialog.
  ensureCredit: () => Promise<boolean>;
  // A check is waiting for the service.
  isCheckingCredit: boolean;
}

export function useCreditCheck({ latestStatus, onStatus, onOutOfCredit }: CreditCheckOptions): CreditCheck {
  const latest = useLatest({ latestStatus, onStatus, onOutOfCredit });
  const running = useRef<Promise<boolean> | null>(null);
  const [isCheckingCredit, setIsCheckingCredit] = useState(false);

  const check = useCallback(async (): Promise<boolean> => {
    const question = fetchStatus();
    // A late answer still counts for the balance shown, and may close the question it led to.
    question.then((me) => latest.current.onStatus(me), () => undefined);
    const asked = await askWithin(question, CREDIT_CHECK_LIMIT_MS);
    if (asked.kind === 'failed') {
      const warning = creditCheckWarning(asked.failure);
      if (warning !== null) logger.warn('[cloud] credit check failed:', warning);
    }
    const allowed = creditVerdict(asked, latest.current.latestStatus());
    if (!allowed) latest.current.onOutOfCredit();
    return allowed;
  }, [latest]);

  const ensureCredit = useCallback(() => {
    if (hasCredit(latest.current.latestStatus())) return Promise.resolve(true);
    if (running.current !== null) return running.current;
    setIsCheckingCredit(true);
    const own = check().finally(() => {
      running.current = null;
      setIsCheckingCredit(false);
    });
    running.current = own;
    return own;
  }, [check, latest]);

  return { ensureCredit, isCheckingCredit };
}
