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
  CREDIT_CHECK_LIMIT_MS,
  type CloudState,
  PAYMENT_NOT_RECEIVED,
  cloudReducer,
  hasBalanceRisen,
  cloudBlockedReason,
  hasCredit,
  initialCloudState,
  isRegistrationPending,
  nextRetryMs,
  nextStoppedWaitPollMs,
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
  // Ends the wait for a payment and closes the dialog it waits in; the status is still asked
  // now and then until the wait would have ended, so a payment made meanwhile shows.
  stopWaiting: () => void;
  // Before it says "out of credit" it asks the service once: the latest status may predate a
  // payment. False (and the out-of-credit dialog) only when the answer, or the status the page
  // had when the question failed, says the credit is used up.
  ensureCredit: () => Promise<boolean>;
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

  // The user comes back from the browser's checkout page: the balance may have changed there.
  const focusRefreshing = useRef(false);
  useEffect(() => {
    const onReturn = () => {
      if (document.visibilityState !== 'visible' || focusRefreshing.current) return;
      focusRefreshing.current = true;
      void refresh().finally(() => (focusRefreshing.current = false));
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

  // Each top-up has its own number; stopping the wait, or starting another, ends the one before.
  const topUpNumber = useRef(0);
  // The wait of the top-up whose checkout page is open: until when, and the balance before it.
  const openWait = useRef<{ deadline: number; balanceBefore: number } | null>(null);
  const stoppedPoll = useRef<ReturnType<typeof setTimeout> | null>(null);
  const endStoppedPolls = useCallback(() => {
    if (stoppedPoll.current !== null) clearTimeout(stoppedPoll.current);
    stoppedPoll.current = null;
  }, []);
  useEffect(() => endStoppedPolls, [endStoppedPolls]);
  const startTopUp = useCallback(
    async (pack: number) => {
      const own = ++topUpNumber.current;
      const isCurrent = () => mounted.current && topUpNumber.current === own;
      openWait.current = null;
      endStoppedPolls();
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
      openWait.current = { deadline, balanceBefore };
      while (Date.now() < deadline) {
        await wait(timings.topUpPollIntervalMs);
        if (!isCurrent()) return;
        try {
          const me = await fetchStatus();
          if (!isCurrent()) return;
          dispatch({ type: 'polled', me, balanceBefore });
          if (hasBalanceRisen(balanceBefore, me)) {
            openWait.current = null;
            return;
          }
        } catch {
          // A failed poll is passed over; the next one may get through.
        }
      }
      if (isCurrent()) {
        openWait.current = null;
        dispatch({ type: 'topUpFailed', error: PAYMENT_NOT_RECEIVED });
      }
    },
    [timings, endStoppedPolls],
  );

  // A stopped wait whose checkout page is open goes on asking, once a minute, until its deadline
  // or until the payment shows.
  const pollStoppedWait = useCallback(
    (stopped: { deadline: number; balanceBefore: number }) => {
      const delay = nextStoppedWaitPollMs(Date.now(), stopped.deadline);
      if (delay === null) return;
      stoppedPoll.current = setTimeout(() => {
        stoppedPoll.current = null;
        const own = topUpNumber.current;
        fetchStatus().then(
          (me) => {
            if (!mounted.current || topUpNumber.current !== own) return;
            dispatch({ type: 'status', me });
            if (!hasBalanceRisen(stopped.balanceBefore, me)) pollStoppedWait(stopped);
          },
          () => {
            if (mounted.current && topUpNumber.current === own) pollStoppedWait(stopped);
          },
        );
      }, delay);
    },
    [],
  );

  const stopWaiting = useCallback(() => {
    topUpNumber.current += 1;
    const stopped = openWait.current;
    openWait.current = null;
    endStoppedPolls();
    if (stopped !== null) pollStoppedWait(stopped);
    dispatch({ type: 'stopWaiting' });
  }, [endStoppedPolls, pollStoppedWait]);

  const ensureCredit = useCallback(async () => {
    let me = latestMe.current;
    if (hasCredit(me)) return true;
    const asked = fetchStatus().then((answer) => {
      // A late answer still counts for the balance shown.
      if (mounted.current) dispatch({ type: 'status', me: answer });
      return answer;
    });
    let timer: ReturnType<typeof setTimeout> | undefined;
    const late = new Promise<null>((resolve) => (timer = setTimeout(() => resolve(null), CREDIT_CHECK_LIMIT_MS)));
    try {
      me = (await Promise.race([asked, late])) ?? me;
    } catch (failure) {
      // The status the page had stands.
      const text = errorText(failure);
      if (!isRegistrationPending(text)) logger.warn('[cloud] refresh failed:', text);
    } finally {
      clearTimeout(timer);
    }
    if (hasCredit(me)) return true;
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
