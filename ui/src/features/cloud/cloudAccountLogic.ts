// The cloud account's rules, free of React: the state of the credit dialogs and the banner, and
// how each status, pick and answer changes it.
import type { CloudCredential, MeResponse } from '../../lib/commands';

export const CLOUD_REFRESH_INTERVAL_MS = 300_000;
export const TOPUP_POLL_INTERVAL_MS = 3_000;
export const TOPUP_POLL_TIMEOUT_MS = 300_000;
export const TOPUP_PACKS: readonly number[] = [10, 25, 50, 75, 100, 150, 200];
// A payment counts once the balance exceeds the balance before by more than this.
export const BALANCE_STEP = 0.001;

// Tries again after the service could not be reached: 30 s, doubling up to 5 min.
export const CLOUD_RETRY_FIRST_MS = 30_000;
export const CLOUD_RETRY_LONGEST_MS = 300_000;
// How long the balance may read "Connecting…" before the page says the service does not answer.
export const CLOUD_FIRST_ANSWER_MS = 10_000;

export const CONNECTING_TEXT = 'Connecting to Zelmar Cloud…';
export const UNREACHABLE_LABEL = 'Not reachable';
export const UNREACHABLE_TITLE = 'Zelmar Cloud is not reachable';
export const NO_FIRST_ANSWER = `No answer from Zelmar Cloud within ${CLOUD_FIRST_ANSWER_MS / 1000} seconds`;

export const PAYMENT_NOT_RECEIVED =
  'Payment not received yet. The credit appears as soon as it clears.';

// What an action that spends credit says while the credit check before it waits for the service.
export const CHECKING_CREDIT = 'Checking credit…';
// Said when a status closes the out-of-credit question by itself.
export const CREDIT_UPDATED = 'Credit updated';

export type TopUpStatus = 'idle' | 'waiting' | 'success' | 'error';

// Whether the page can reach the service. `failures` counts the failures in a row (the one that
// made the service unreachable, then one per failed try) and sets the wait before the next
// automatic try; `retrying` while a try is under way. What else fails meanwhile (a timed
// refresh, the start-up registration's outcome) only brings the latest reason: it neither counts
// nor ends a try, so one outage never stretches the wait by more than its tries.
export type CloudConnection =
  | { kind: 'connecting' }
  | { kind: 'connected' }
  | { kind: 'unreachable'; reason: string; failures: number; retrying: boolean };

export interface CloudState {
  connection: CloudConnection;
  me: MeResponse | null;
  credential: CloudCredential | null;
  topUpOpen: boolean;
  topUpStatus: TopUpStatus;
  topUpError: string | null;
  outOfCreditOpen: boolean;
  // How many times a status showed the credit back while the out-of-credit question was open
  // and no payment was awaited, closing it: each time the page says "Credit updated".
  creditUpdates: number;
  lowBalanceVisible: boolean;
  // The user closed the banner during the current low-balance period.
  lowBalanceDismissed: boolean;
}

export const initialCloudState: CloudState = {
  connection: { kind: 'connecting' },
  me: null,
  credential: null,
  topUpOpen: false,
  topUpStatus: 'idle',
  topUpError: null,
  outOfCreditOpen: false,
  creditUpdates: 0,
  lowBalanceVisible: false,
  lowBalanceDismissed: false,
};

export type CloudAction =
  // A status from a refresh.
  | { type: 'status'; me: MeResponse }
  // A status polled while a top-up waits, with the balance from before the checkout.
  | { type: 'polled'; me: MeResponse; balanceBefore: number }
  | { type: 'credential'; credential: CloudCredential }
  // A status request or a registration failed for another reason than registration under way.
  | { type: 'unreachable'; reason: string }
  // The first answer is overdue.
  | { type: 'firstAnswerOverdue' }
  | { type: 'retryStarted' }
  // The try ended, with its failure's text, or null when it got through.
  | { type: 'retryEnded'; failure: string | null }
  | { type: 'openTopUp' }
  | { type: 'closeTopUp' }
  | { type: 'outOfCredit' }
  | { type: 'closeOutOfCredit' }
  | { type: 'dismissLowBalance' }
  | { type: 'topUpStarted' }
  // The user stopped waiting for a payment: the dialog it waits in closes; a payment that lands
  // later shows with the next refresh.
  | { type: 'stopWaiting' }
  | { type: 'topUpFailed'; error: string };

// The banner shows for a low balance that is not yet used up, unless closed during this low
// period; any other status hides it and forgets the closing. A status with credit closes the
// out-of-credit question, unless a payment is awaited there (its own success closes it): the
// question would otherwise offer packs over a balance that is back. The action that led to the
// question is not started again by itself.
function withStatus(state: CloudState, me: MeResponse): CloudState {
  const low = me.low_balance && !me.out_of_credit;
  const creditBack = state.outOfCreditOpen && state.topUpStatus !== 'waiting' && hasCredit(me);
  return {
    ...state,
    connection: { kind: 'connected' },
    me,
    lowBalanceVisible: low && !state.lowBalanceDismissed,
    lowBalanceDismissed: low && state.lowBalanceDismissed,
    outOfCreditOpen: state.outOfCreditOpen && !creditBack,
    creditUpdates: state.creditUpdates + (creditBack ? 1 : 0),
  };
}

export function hasBalanceRisen(balanceBefore: number, me: MeResponse): boolean {
  return me.balance_display_eur > balanceBefore + BALANCE_STEP;
}

// One more failure in a row, and no try under way.
function failed(state: CloudState, reason: string): CloudState {
  const failures = state.connection.kind === 'unreachable' ? state.connection.failures + 1 : 1;
  return { ...state, connection: { kind: 'unreachable', reason, failures, retrying: false } };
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
    case 'unreachable':
      if (state.connection.kind === 'unreachable')
        return { ...state, connection: { ...state.connection, reason: action.reason } };
      return failed(state, action.reason);
    case 'firstAnswerOverdue':
      if (state.connection.kind !== 'connecting') return state;
      return {
        ...state,
        connection: { kind: 'unreachable', reason: NO_FIRST_ANSWER, failures: 1, retrying: false },
      };
    case 'retryStarted':
      if (state.connection.kind !== 'unreachable') return state;
      return { ...state, connection: { ...state.connection, retrying: true } };
    case 'retryEnded':
      if (action.failure !== null) return failed(state, action.failure);
      if (state.connection.kind !== 'unreachable') return state;
      return { ...state, connection: { ...state.connection, retrying: false } };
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
    case 'stopWaiting':
      if (state.topUpStatus !== 'waiting') return state;
      return { ...state, topUpOpen: false, outOfCreditOpen: false, topUpStatus: 'idle', topUpError: null };
    case 'topUpFailed':
      if (state.topUpStatus !== 'waiting') return state;
      return { ...state, topUpStatus: 'error', topUpError: action.error };
  }
}

// The credit guard judges by the latest status only: no status yet lets the action go on.
export function hasCredit(me: MeResponse | null): boolean {
  return me === null || !me.out_of_credit;
}

// Coming back to the window asks the status, as the user may return from the checkout page; at
// most once in this long, so switching windows back and forth does not hammer the service.
export const FOCUS_ASK_GAP_MS = 10_000;

// Whether a return of the window's focus asks the status, given when the last one asked (clock
// time in ms, or null when none has).
export function isFocusAskDue(lastAskAt: number | null, now: number): boolean {
  return lastAskAt === null || now - lastAskAt >= FOCUS_ASK_GAP_MS;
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

// The wait before the next automatic try after `failures` failed tries in a row.
export function retryDelayMs(failures: number): number {
  const doublings = Math.max(0, Math.min(failures - 1, 16));
  return Math.min(CLOUD_RETRY_FIRST_MS * 2 ** doublings, CLOUD_RETRY_LONGEST_MS);
}

// The wait before the next automatic try, or null while none is due (reachable, or trying).
export function nextRetryMs(connection: CloudConnection): number | null {
  if (connection.kind !== 'unreachable' || connection.retrying) return null;
  return retryDelayMs(connection.failures);
}

// Why an action that needs the service cannot run yet, or null when it can: the credential is
// what those actions send.
export function cloudBlockedReason(
  connection: CloudConnection,
  credential: CloudCredential | null,
): string | null {
  if (credential !== null) return null;
  if (connection.kind === 'unreachable') return `${UNREACHABLE_TITLE}: ${connection.reason}`;
  return CONNECTING_TEXT;
}
