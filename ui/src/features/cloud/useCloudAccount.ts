import { useCallback, useEffect, useMemo, useReducer, useRef } from 'react';

import { errorText } from '../../lib/errorText';
import { logger } from '../../lib/logger';
import { useNativeEvent } from '../../lib/useNativeEvent';
import {
  createCheckout,
  ensureRegistered,
  fetchCredential,
  fetchStatus,
  openBillingPortal,
  openInBrowser,
} from './api';
import {
  CLOUD_FIRST_ANSWER_MS,
  type CloudState,
  PAYMENT_NOT_RECEIVED,
  cloudBlockedReason,
  cloudReducer,
  initialCloudState,
  isFocusAskDue,
  isRegistrationPending,
  nextRetryMs,
} from './cloudAccountLogic';
import { cloudTimings } from './cloudTimings';
import { STOPPED_WAIT_POLL_INTERVAL_MS } from './paymentWatchLogic';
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

// How one round of asking the service went: answered, registration still under way, or failed.
type Round = { kind: 'answered' } | { kind: 'pending' } | { kind: 'failed'; reason: string };

// The page's view of the prepaid cloud credit: the latest account status and credential, kept
// fresh from the start, on "cloud-ready", on a timer and when the user comes back to the window;
// the credit guard; top-ups and the billing portal. Nothing of it is stored: every start asks
// the native side again.
export function useCloudAccount(): CloudAccount {
  const [state, dispatch] = useReducer(cloudReducer, initialCloudState);
  const timings = useMemo(() => cloudTimings(), []);
  // Guards and top-ups read the status current when they run, not one captured earlier.
  const latestMe = useRef(state.me);
  latestMe.current = state.me;
  const mounted = useRef(true);

  // One round of status, then credential.
  const fetchAccount = useCallback(async (): Promise<Round> => {
    try {
      dispatch({ type: 'status', me: await fetchStatus() });
    } catch (failure) {
      const text = errorText(failure);
      if (isRegistrationPending(text)) return { kind: 'pending' };
      logger.warn('[cloud] refresh failed:', text);
      return { kind: 'failed', reason: text };
    }
    try {
      const credential = await fetchCredential();
      if (credential !== null) dispatch({ type: 'credential', credential });
    } catch (failure) {
      logger.warn('[cloud] refresh failed:', errorText(failure));
    }
    return { kind: 'answered' };
  }, []);
  const noteFailure = useCallback((round: Round) => {
    if (round.kind === 'failed') dispatch({ type: 'unreachable', reason: round.reason });
  }, []);
  const refresh = useCallback(async () => noteFailure(await fetchAccount()), [fetchAccount, noteFailure]);

  // Registration answers with the service's own reason when it cannot be reached; only one
  // registration runs at a time on the native side, so this never registers twice.
  const registerThenFetch = useCallback(async (): Promise<Round> => {
    try {
      await ensureRegistered();
    } catch (failure) {
      return { kind: 'failed', reason: errorText(failure) };
    }
    return fetchAccount();
  }, [fetchAccount]);

  // One try at a time, however it is asked for (the button, the timer, the network coming back),
  // and it counts as one failure when it fails.
  const isRetrying = useRef(false);
  const retry = useCallback(async () => {
    if (isRetrying.current) return;
    isRetrying.current = true;
    dispatch({ type: 'retryStarted' });
    const round = await registerThenFetch();
    isRetrying.current = false;
    dispatch({ type: 'retryEnded', failure: round.kind === 'failed' ? round.reason : null });
  }, [registerThenFetch]);

  useNativeEvent('cloud-ready', () => void refresh());
  useNativeEvent('cloud-error', (reason) => dispatch({ type: 'unreachable', reason }));

  // The user comes back from the browser's checkout page: the balance may have changed there.
  const lastFocusAsk = useRef<number | null>(null);
  useEffect(() => {
    const onReturn = () => {
      const now = Date.now();
      if (document.visibilityState !== 'visible' || !isFocusAskDue(lastFocusAsk.current, now)) return;
      lastFocusAsk.current = now;
      void refresh();
    };
    window.addEventListener('focus', onReturn);
    document.addEventListener('visibilitychange', onReturn);
    return () => {
      window.removeEventListener('focus', onReturn);
      document.removeEventListener('visibilitychange', onReturn);
    };
  }, [refresh]);

  useEffect(() => {
    mounted.current = true;
    // The start-up registration's outcome is announced once, possibly before this page listened:
    // while the status says registration is under way, ask for the outcome directly.
    void fetchAccount().then(async (round) => {
      if (round.kind === 'pending' && mounted.current) noteFailure(await registerThenFetch());
      else noteFailure(round);
    });
    const overdue = setTimeout(() => dispatch({ type: 'firstAnswerOverdue' }), CLOUD_FIRST_ANSWER_MS);
    // Counted from the start, not from the end of the previous refresh.
    const timer = setInterval(() => void refresh(), timings.refreshIntervalMs);
    return () => {
      mounted.current = false;
      clearTimeout(overdue);
      clearInterval(timer);
    };
  }, [refresh, fetchAccount, noteFailure, registerThenFetch, timings]);

  // While the service cannot be reached: try again after a growing wait, and at once when the
  // network comes back.
  const retryInMs = nextRetryMs(state.connection);
  const failures = state.connection.kind === 'unreachable' ? state.connection.failures : 0;
  useEffect(() => {
    if (retryInMs === null) return undefined;
    const timer = setTimeout(() => void retry(), retryInMs);
    const onOnline = () => void retry();
    window.addEventListener('online', onOnline);
    return () => {
      clearTimeout(timer);
      window.removeEventListener('online', onOnline);
    };
  }, [retryInMs, failures, retry]);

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
      const isCurrent = () => mounted.current && topUp.current === own;
      endPaymentWatch();
      dispatch({ type: 'topUpStarted' });
      const balanceBefore = latestMe.current?.balance_display_eur ?? 0;
      try {
        // A wait stopped before the checkout was made opens no page.
        const url = await createCheckout(pack);
        if (!isCurrent()) return;
        await openInBrowser(url);
      } catch (failure) {
        if (isCurrent()) dispatch({ type: 'topUpFailed', error: errorText(failure) });
        return;
      }
      if (isCurrent()) watchPayment(balanceBefore);
    },
    [endPaymentWatch, watchPayment],
  );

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
