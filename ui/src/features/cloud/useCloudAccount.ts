import { useCallback, useEffect, useMemo, useReducer, useRef } from 'react';

import { errorText } from '../../lib/errorText';
import { logger } from '../../lib/logger';
import { useNativeEvent } from '../../lib/useNativeEvent';
import { ensureRegistered, fetchCredential, fetchStatus, openBillingPortal, openCheckout } from './api';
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
  ensureCredit: () => boolean;
  closeOutOfCredit: () => void;
  dismissLowBalance: () => void;
  openPortal: () => Promise<void>;
}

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

  // Resolves false only when the status says that registration is still under way.
  const refreshOnce = useCallback(async (): Promise<boolean> => {
    try {
      dispatch({ type: 'status', me: await fetchStatus() });
    } catch (failure) {
      const text = errorText(failure);
      if (isRegistrationPending(text)) return false;
      logger.warn('[cloud] refresh failed:', text);
      dispatch({ type: 'unreachable', reason: text });
      return true;
    }
    try {
      const credential = await fetchCredential();
      if (credential !== null) dispatch({ type: 'credential', credential });
    } catch (failure) {
      logger.warn('[cloud] refresh failed:', errorText(failure));
    }
    return true;
  }, []);
  const refresh = useCallback(async () => void (await refreshOnce()), [refreshOnce]);

  // Registration answers with the service's own reason when it cannot be reached; only one
  // registration runs at a time on the native side, so this never registers twice.
  const registerThenRefresh = useCallback(async () => {
    try {
      await ensureRegistered();
    } catch (failure) {
      dispatch({ type: 'unreachable', reason: errorText(failure) });
      return;
    }
    await refresh();
  }, [refresh]);

  const retry = useCallback(async () => {
    dispatch({ type: 'retryStarted' });
    try {
      await registerThenRefresh();
    } finally {
      dispatch({ type: 'retryEnded' });
    }
  }, [registerThenRefresh]);

  useNativeEvent('cloud-ready', () => void refresh());
  useNativeEvent('cloud-error', (reason) => dispatch({ type: 'unreachable', reason }));

  useEffect(() => {
    mounted.current = true;
    // The start-up registration's outcome is announced once, possibly before this page listened:
    // while the status says registration is under way, ask for the outcome directly.
    void refreshOnce().then((answered) => {
      if (!answered && mounted.current) void registerThenRefresh();
    });
    const overdue = setTimeout(() => dispatch({ type: 'firstAnswerOverdue' }), CLOUD_FIRST_ANSWER_MS);
    // Counted from the start, not from the end of the previous refresh.
    const timer = setInterval(() => void refresh(), timings.refreshIntervalMs);
    return () => {
      mounted.current = false;
      clearTimeout(overdue);
      clearInterval(timer);
    };
  }, [refresh, refreshOnce, registerThenRefresh, timings]);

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

  const startTopUp = useCallback(
    async (pack: number) => {
      dispatch({ type: 'topUpStarted' });
      const balanceBefore = latestMe.current?.balance_display_eur ?? 0;
      try {
        await openCheckout(pack);
      } catch (failure) {
        dispatch({ type: 'topUpFailed', error: errorText(failure) });
        return;
      }
      const deadline = Date.now() + timings.topUpPollTimeoutMs;
      while (Date.now() < deadline && mounted.current) {
        await wait(timings.topUpPollIntervalMs);
        try {
          const me = await fetchStatus();
          dispatch({ type: 'polled', me, balanceBefore });
          if (hasBalanceRisen(balanceBefore, me)) return;
        } catch {
          // A failed poll is passed over; the next one may get through.
        }
      }
      dispatch({ type: 'topUpFailed', error: PAYMENT_NOT_RECEIVED });
    },
    [timings],
  );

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
      ensureCredit,
      openTopUp: () => dispatch({ type: 'openTopUp' }),
      closeTopUp: () => dispatch({ type: 'closeTopUp' }),
      closeOutOfCredit: () => dispatch({ type: 'closeOutOfCredit' }),
      dismissLowBalance: () => dispatch({ type: 'dismissLowBalance' }),
      openPortal: openBillingPortal,
    }),
    [refresh, retry, startTopUp, ensureCredit],
  );

  const { lowBalanceDismissed: _internal, ...visible } = state;
  return {
    ...visible,
    ...actions,
    blockedReason: cloudBlockedReason(state.connection, state.credential),
    isStandin: state.me?.standin === true,
  };
}
