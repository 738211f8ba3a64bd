import { useCallback, useEffect, useMemo, useReducer, useRef } from 'react';

import { errorText } from '../../lib/errorText';
import { useLatest } from '../../lib/useLatest';
import { createCheckout, fetchStatus, openBillingPortal, openInBrowser } from './api';
import {
  type CloudState,
  PAYMENT_NOT_RECEIVED,
  cloudBlockedReason,
  cloudReducer,
  initialCloudState,
} from './cloudAccountLogic';
import { cloudTimings } from './cloudTimings';
import { STOPPED_WAIT_POLL_INTERVAL_MS, balanceBeforeCheckout } from './paymentWatchLogic';
import { useAccountRefresh } from './useAccountRefresh';
import { useCreditCheck } from './useCreditCheck';
import { usePaymentWatch } from './usePaymentWatch';

// The account's state as the dialogs show it, and what the user can do with it.
export interface CloudAccount extends Omit<CloudState, 'lowBalanceDismissed'> {
  refresh: () => Promise<void>;
  // The latest status came from the local test stand-in of the service.
  isStandin: boolean;
  // Why actions that need the service cannot run (no credential yet), or null when they can.
  blockedReason: string | null;
  // Registers when needed, then refreshes: "Try again" in the balance menu.
  retry: () => Promise<void>;
  openTopUp: () => void;
  closeTopUp: () => void;
  startTopUp: (pack: number) => Promise<void>;
  // Ends the wait for a payment and closes the dialog it waits in; the status is still asked
  // now and then until the wait would have ended, so a payment made meanwhile shows.
  stopWaiting: () => void;
  // The credit guard: true when the action may spend credit (see useCreditCheck).
  ensureCredit: () => Promise<boolean>;
  // A credit guard is waiting for the service's answer.
  isCheckingCredit: boolean;
  closeOutOfCredit: () => void;
  dismissLowBalance: () => void;
  openPortal: () => Promise<void>;
}

// The page's view of the prepaid cloud credit: the latest account status and credential (kept
// fresh by useAccountRefresh), the credit guard (useCreditCheck), top-ups with the watch for
// their payment (usePaymentWatch) and the billing portal, all feeding one reducer. Nothing of it
// is stored: every start asks the native side again.
export function useCloudAccount(): CloudAccount {
  const [state, dispatch] = useReducer(cloudReducer, initialCloudState);
  const timings = useMemo(() => cloudTimings(), []);
  // Guards and top-ups read the status current when they run, not one captured earlier.
  const latestMe = useLatest(state.me);

  const { refresh, retry } = useAccountRefresh(dispatch, state.connection, timings.refreshIntervalMs);

  const {
    start: watchPayment,
    stopWaiting: watchPaymentQuietly,
    end: endPaymentWatch,
  } = usePaymentWatch({
    waitingPollMs: timings.topUpPollIntervalMs,
    stoppedPollMs: STOPPED_WAIT_POLL_INTERVAL_MS,
    timeoutMs: timings.topUpPollTimeoutMs,
    onStatus: (me, balanceBefore) => dispatch({ type: 'polled', me, balanceBefore }),
    onMissed: () => dispatch({ type: 'topUpFailed', error: PAYMENT_NOT_RECEIVED }),
  });

  // The top-up whose checkout is being made; stopping the wait, or starting another, ends it.
  const topUp = useRef<object | null>(null);
  const startTopUp = useCallback(
    async (pack: number) => {
      const own = {};
      topUp.current = own;
      const isCurrent = () => topUp.current === own;
      endPaymentWatch();
      dispatch({ type: 'topUpStarted' });
      // The balance before is asked of the service beside the checkout, and known before its
      // page opens, so before anything can be paid on it.
      const reported = fetchStatus().then(
        (me) => {
          if (isCurrent()) dispatch({ type: 'status', me });
          return me;
        },
        () => null,
      );
      let balanceBefore: number;
      try {
        // A wait stopped before the checkout was made opens no page.
        const [url, me] = await Promise.all([createCheckout(pack), reported]);
        if (!isCurrent()) return;
        balanceBefore = balanceBeforeCheckout(me, latestMe.current);
        await openInBrowser(url);
      } catch (failure) {
        if (isCurrent()) dispatch({ type: 'topUpFailed', error: errorText(failure) });
        return;
      }
      if (isCurrent()) watchPayment(balanceBefore);
    },
    [endPaymentWatch, latestMe, watchPayment],
  );

  // A checkout answered after the page went away opens nothing.
  useEffect(() => () => void (topUp.current = null), []);

  const stopWaiting = useCallback(() => {
    topUp.current = null;
    watchPaymentQuietly();
    dispatch({ type: 'stopWaiting' });
  }, [watchPaymentQuietly]);

  const { ensureCredit, isCheckingCredit } = useCreditCheck({
    latestStatus: () => latestMe.current,
    onStatus: (me) => dispatch({ type: 'status', me }),
    onOutOfCredit: () => dispatch({ type: 'outOfCredit' }),
  });

  const actions = useMemo(
    () => ({
      refresh,
      retry,
      startTopUp,
      stopWaiting,
      ensureCredit,
      openTopUp: () => dispatch({ type: 'openTopUp' }),
      closeTopUp: () => dispatch({ type: 'closeTopUp' }),
      closeOutOfCredit: () => dispatch({ type: 'closeOutOfCredit' }),
      dismissLowBalance: () => dispatch({ type: 'dismissLowBalance' }),
      openPortal: openBillingPortal,
    }),
    [refresh, retry, startTopUp, stopWaiting, ensureCredit],
  );

  const { lowBalanceDismissed: _internal, ...visible } = state;
  return {
    ...visible,
    ...actions,
    isCheckingCredit,
    blockedReason: cloudBlockedReason(state.connection, state.credential),
    isStandin: state.me?.standin === true,
  };
}
