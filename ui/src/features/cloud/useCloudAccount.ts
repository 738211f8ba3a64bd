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
  cloudReducer,
  hasBalanceRisen,
  cloudBlockedReason,
  hasCredit,
  initialCloudState,
  isRegistrationPending,
  nextRetryMs,
} from './cloudAccountLogic';
import { cloudTimings } from './cloudTimings';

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
  // Ends the wait for a payment and closes the dialog it waits in.
  stopWaiting: () => void;
  ensureCredit: () => boolean;
  closeOutOfCredit: () => void;
  dismissLowBalance: () => void;
  openPortal: () => Promise<void>;
}

// How one round of asking the service went: answered, registration still under way, or failed.
type Round = { kind: 'answered' } | { kind: 'pending' } | { kind: 'failed'; reason: string };

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// The page's view of the prepaid cloud credit: the latest account status and credential, kept
// fresh from the start, on "cloud-ready" and on a timer; the credit guard; top-ups and the
// billing portal. Nothing of it is stored: every start asks the native side again.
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

  // Each top-up has its own number; stopping the wait, or starting another, ends the one before.
  const topUpNumber = useRef(0);
  const startTopUp = useCallback(
    async (pack: number) => {
      const own = ++topUpNumber.current;
      const isCurrent = () => mounted.current && topUpNumber.current === own;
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
      const deadline = Date.now() + timings.topUpPollTimeoutMs;
      while (Date.now() < deadline) {
        await wait(timings.topUpPollIntervalMs);
        if (!isCurrent()) return;
        try {
          const me = await fetchStatus();
          if (!isCurrent()) return;
          dispatch({ type: 'polled', me, balanceBefore });
          if (hasBalanceRisen(balanceBefore, me)) return;
        } catch {
          // A failed poll is passed over; the next one may get through.
        }
      }
      if (isCurrent()) dispatch({ type: 'topUpFailed', error: PAYMENT_NOT_RECEIVED });
    },
    [timings],
  );

  const stopWaiting = useCallback(() => {
    topUpNumber.current += 1;
    dispatch({ type: 'stopWaiting' });
  }, []);

  const ensureCredit = useCallback(() => {
    if (hasCredit(latestMe.current)) return true;
    dispatch({ type: 'outOfCredit' });
    return false;
  }, []);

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
    blockedReason: cloudBlockedReason(state.connection, state.credential),
    isStandin: state.me?.standin === true,
  };
}
