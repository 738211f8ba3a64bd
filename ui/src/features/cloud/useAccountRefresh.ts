import { type Dispatch, useCallback, useEffect, useRef } from 'react';

import { errorText } from '../../lib/errorText';
import { logger } from '../../lib/logger';
import { useNativeEvent } from '../../lib/useNativeEvent';
import { ensureRegistered, fetchCredential, fetchStatus } from './api';
import {
  CLOUD_FIRST_ANSWER_MS,
  type CloudAction,
  type CloudConnection,
  isFocusAskDue,
  isRegistrationPending,
  nextRetryMs,
} from './cloudAccountLogic';

export interface AccountRefresh {
  // Status, then credential; a failure is noted, never thrown.
  refresh: () => Promise<void>;
  // Registers when needed, then refreshes: "Try again" in the balance menu.
  retry: () => Promise<void>;
}

// How one round of asking the service went: answered, registration still under way, or failed.
type Round = { kind: 'answered' } | { kind: 'pending' } | { kind: 'failed'; reason: string };

// Keeps the account status and credential fresh: at the start, on "cloud-ready", on a timer, when
// the user comes back to the window, and, while the service cannot be reached, by tries after a
// growing wait. What comes back goes to `dispatch`.
export function useAccountRefresh(
  dispatch: Dispatch<CloudAction>,
  connection: CloudConnection,
  refreshIntervalMs: number,
): AccountRefresh {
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
  }, [dispatch]);
  const noteFailure = useCallback((round: Round) => {
    if (round.kind === 'failed') dispatch({ type: 'unreachable', reason: round.reason });
  }, [dispatch]);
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
  }, [registerThenFetch, dispatch]);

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

  const mounted = useRef(true);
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
    const timer = setInterval(() => void refresh(), refreshIntervalMs);
    return () => {
      mounted.current = false;
      clearTimeout(overdue);
      clearInterval(timer);
    };
  }, [refresh, fetchAccount, noteFailure, registerThenFetch, refreshIntervalMs, dispatch]);

  // While the service cannot be reached: try again after a growing wait, and at once when the
  // network comes back.
  const retryInMs = nextRetryMs(connection);
  const failures = connection.kind === 'unreachable' ? connection.failures : 0;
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


  return { refresh, retry };
}
