import { useCallback, useEffect, useMemo, useReducer, useRef } from 'react';

import { errorText } from '../../lib/errorText';
import { logger } from '../../lib/logger';
import { useNativeEvent } from '../../lib/useNativeEvent';
import { fetchCredential, fetchStatus, openBillingPortal, openCheckout } from './api';
import {
  type CloudState,
  PAYMENT_NOT_RECEIVED,
  cloudReducer,
  hasBalanceRisen,
  hasCredit,
  initialCloudState,
  isRegistrationPending,
} from './cloudAccountLogic';
import { cloudTimings } from './cloudTimings';

// The account's state as the dialogs show it, and what the user can do with it.
export interface CloudAccount extends Omit<CloudState, 'lowBalanceDismissed'> {
  refresh: () => Promise<void>;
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

  const refresh = useCallback(async () => {
    try {
      dispatch({ type: 'status', me: await fetchStatus() });
      const credential = await fetchCredential();
      if (credential !== null) dispatch({ type: 'credential', credential });
    } catch (failure) {
      const text = errorText(failure);
      if (!isRegistrationPending(text)) logger.warn('[cloud] refresh failed:', text);
    }
  }, []);

  useNativeEvent('cloud-ready', () => void refresh());

  useEffect(() => {
    mounted.current = true;
    void refresh();
    // Counted from the start, not from the end of the previous refresh.
    const timer = setInterval(() => void refresh(), timings.refreshIntervalMs);
    return () => {
      mounted.current = false;
      clearInterval(timer);
    };
  }, [refresh, timings]);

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
      startTopUp,
      ensureCredit,
      openTopUp: () => dispatch({ type: 'openTopUp' }),
      closeTopUp: () => dispatch({ type: 'closeTopUp' }),
      closeOutOfCredit: () => dispatch({ type: 'closeOutOfCredit' }),
      dismissLowBalance: () => dispatch({ type: 'dismissLowBalance' }),
      openPortal: openBillingPortal,
    }),
    [refresh, startTopUp, ensureCredit],
  );

  const { lowBalanceDismissed: _internal, ...visible } = state;
  return { ...visible, ...actions };
}
