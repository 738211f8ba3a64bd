// The cloud account's rules, free of React: the state of the credit dialogs and the banner, and
// how each status, pick and answer changes it.
import type { CloudCredential, MeResponse } from '../../lib/commands';

export const CLOUD_REFRESH_INTERVAL_MS = 300_000;
export const TOPUP_POLL_INTERVAL_MS = 3_000;
export const TOPUP_POLL_TIMEOUT_MS = 300_000;
export const TOPUP_PACKS: readonly number[] = [10, 25, 50, 75, 100, 150, 200];
// A payment counts once the balance exceeds the balance before by more than this.
export const BALANCE_STEP = 0.001;

export const PAYMENT_NOT_RECEIVED =
  'Payment not received yet. The credit appears as soon as it clears.';

export type TopUpStatus = 'idle' | 'waiting' | 'success' | 'error';

export interface CloudState {
  me: MeResponse | null;
  credential: CloudCredential | null;
  topUpOpen: boolean;
  topUpStatus: TopUpStatus;
  topUpError: string | null;
  outOfCreditOpen: boolean;
  lowBalanceVisible: boolean;
  // The user closed the banner during the current low-balance period.
  lowBalanceDismissed: boolean;
}

export const initialCloudState: CloudState = {
  me: null,
  credential: null,
  topUpOpen: false,
  topUpStatus: 'idle',
  topUpError: null,
  outOfCreditOpen: false,
  lowBalanceVisible: false,
  lowBalanceDismissed: false,
};

export type CloudAction =
  // A status from a refresh.
  | { type: 'status'; me: MeResponse }
  // A status polled while a top-up waits, with the balance from before the checkout.
  | { type: 'polled'; me: MeResponse; balanceBefore: number }
  | { type: 'credential'; credential: CloudCredential }
  | { type: 'openTopUp' }
  | { type: 'closeTopUp' }
  | { type: 'outOfCredit' }
  | { type: 'closeOutOfCredit' }
  | { type: 'dismissLowBalance' }
  | { type: 'topUpStarted' }
  | { type: 'topUpFailed'; error: string };

// The banner shows for a low balance that is not yet used up, unless closed during this low
// period; any other status hides it and forgets the closing.
function withStatus(state: CloudState, me: MeResponse): CloudState {
  const low = me.low_balance && !me.out_of_credit;
  return {
    ...state,
    me,
    lowBalanceVisible: low && !state.lowBalanceDismissed,
    lowBalanceDismissed: low && state.lowBalanceDismissed,
  };
}

export function hasBalanceRisen(balanceBefore: number, me: MeResponse): boolean {
  return me.balance_display_eur > balanceBefore + BALANCE_STEP;
}

export function cloudReducer(state: CloudState, action: CloudAction): CloudState {
  switch (action.type) {
    case 'status':
      return withStatus(state, action.me);
    case 'polled': {
      const next = withStatus(state, action.me);
      if (state.topUpStatus !== 'waiting' || !hasBalanceRisen(action.balanceBefore, action.me))
        return next;
      return { ...next, topUpStatus: 'success', outOfCreditOpen: false };
    }
    case 'credential':
      return { ...state, credential: action.credential };
    case 'openTopUp':
      return { ...state, topUpOpen: true, topUpStatus: 'idle', topUpError: null };
    case 'closeTopUp':
      return { ...state, topUpOpen: false, topUpStatus: 'idle', topUpError: null };
    case 'outOfCredit':
      return { ...state, outOfCreditOpen: true, topUpStatus: 'idle', topUpError: null };
    case 'closeOutOfCredit':
      return { ...state, outOfCreditOpen: false };
    case 'dismissLowBalance':
      return { ...state, lowBalanceDismissed: true, lowBalanceVisible: false };
    case 'topUpStarted':
      return { ...state, topUpStatus: 'waiting', topUpError: null };
    case 'topUpFailed':
      if (state.topUpStatus !== 'waiting') return state;
      return { ...state, topUpStatus: 'error', topUpError: action.error };
  }
}

// The credit guard judges by the latest status only: no status yet lets the action go on.
export function hasCredit(me: MeResponse | null): boolean {
  return me === null || !me.out_of_credit;
}

// Registration still under way: the account commands answer "not_registered" until it is done.
export function isRegistrationPending(text: string): boolean {
  return text.includes('not_registered');
}

// The service has no billing customer for this installation until its first payment.
export function isNoCustomerYet(text: string): boolean {
  return text.includes('no_customer_yet');
}

// The balance as the balance button and its menu write it: two decimals and a decimal point.
export function balanceText(balance: number): string {
  return balance.toFixed(2);
}
