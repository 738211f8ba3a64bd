import { describe, expect, it } from 'vitest';

import type { MeResponse } from '../../lib/commands';
import {
  CONNECTING_TEXT,
  type CloudAction,
  type CloudConnection,
  type CloudState,
  FOCUS_ASK_GAP_MS,
  NO_FIRST_ANSWER,
  PAYMENT_NOT_RECEIVED,
  balanceText,
  cloudBlockedReason,
  cloudReducer,
  hasCredit,
  initialCloudState,
  isFocusAskDue,
  isNoCustomerYet,
  isRegistrationPending,
  nextRetryMs,
  retryDelayMs,
} from './cloudAccountLogic';

function status(balance: number, low = false, out = false): MeResponse {
  return {
    install_id: 'install-1',
    spend_display_eur: 0,
    max_display_eur: 0,
    balance_display_eur: balance,
    currency: 'eur',
    markup_multiplier: 1,
    default_model: 'claude-opus-4-6',
    low_balance: low,
    out_of_credit: out,
  };
}

const run = (actions: CloudAction[], from: CloudState = initialCloudState) =>
  actions.reduce(cloudReducer, from);

describe('the low-balance banner', () => {
  const low = status(2, true);
  const fine = status(20);
  const spent = status(0, true, true);
  it.each([
    ['a low status shows it', [{ type: 'status', me: low }], true],
    ['low and out of credit shows nothing', [{ type: 'status', me: spent }], false],
    ['closing hides it', [{ type: 'status', me: low }, { type: 'dismissLowBalance' }], false],
    [
      'it stays closed while every status is still low',
      [{ type: 'status', me: low }, { type: 'dismissLowBalance' }, { type: 'status', me: low }],
      false,
    ],
    [
      'one status that is not low lets the next low one show it again',
      [
        { type: 'status', me: low },
        { type: 'dismissLowBalance' },
        { type: 'status', me: fine },
        { type: 'status', me: low },
      ],
      true,
    ],
    [
      'an out-of-credit status also ends the closed period',
      [
        { type: 'status', me: low },
        { type: 'dismissLowBalance' },
        { type: 'status', me: spent },
        { type: 'status', me: low },
      ],
      true,
    ],
    [
      'a status polled during a top-up follows the same rule',
      [{ type: 'topUpStarted' }, { type: 'polled', me: low, balanceBefore: 5 }],
      true,
    ],
  ] as [string, CloudAction[], boolean][])('%s', (_name, actions, visible) => {
    expect(run(actions).lowBalanceVisible).toBe(visible);
  });
});

describe('the credit guard', () => {
  it.each([
    ['no status yet', null, true],
    ['credit left', status(3), true],
    ['low but not out', status(0.2, true), true],
    ['out of credit', status(0, true, true), false],
  ])('%s', (_name, me, allowed) => {
    expect(hasCredit(me)).toBe(allowed);
  });

  it('opens the out-of-credit dialog on the pack buttons, whatever the last top-up ended in', () => {
    const failed = run([{ type: 'openTopUp' }, { type: 'topUpStarted' }, { type: 'topUpFailed', error: 'x' }]);
    const after = cloudReducer(failed, { type: 'outOfCredit' });
    expect(after).toMatchObject({ outOfCreditOpen: true, topUpStatus: 'idle', topUpError: null });
  });
});

// A status that shows credit closes the out-of-credit question, counted once so the page says
// "Credit updated" once; while a payment is awaited there, only its own success closes it.
describe('a status while the out-of-credit question is open', () => {
  const spent = status(0, true, true);
  const asked = run([{ type: 'status', me: spent }, { type: 'outOfCredit' }]);
  it.each([
    ['credit back closes it and says so', asked, status(10), false, 1],
    ['low but not out also counts as credit', asked, status(0.5, true), false, 1],
    ['still used up keeps it open', asked, spent, true, 0],
    ['after a top-up that ended in an error, credit back closes it', run([{ type: 'topUpStarted' }, { type: 'topUpFailed', error: 'e' }], asked), status(10), false, 1],
    ['while a payment is awaited there it stays open', run([{ type: 'topUpStarted' }], asked), status(10), true, 0],
    ['with the question closed nothing is said', initialCloudState, status(10), false, 0],
  ] as [string, CloudState, MeResponse, boolean, number][])('%s', (_name, from, me, open, updates) => {
    const after = cloudReducer(from, { type: 'status', me });
    expect(after).toMatchObject({ outOfCreditOpen: open, creditUpdates: updates });
    expect(after.me).toBe(me);
  });

  it('a second status with credit says nothing more', () => {
    const closed = run([{ type: 'status', me: status(10) }, { type: 'status', me: status(10) }], asked);
    expect(closed.creditUpdates).toBe(1);
  });
});

describe('asking the status when the window gets the focus back', () => {
  it.each([
    ['the first return asks', null, 5_000, true],
    ['a return within 10 s of the last ask does not', 5_000, 5_000 + FOCUS_ASK_GAP_MS - 1, false],
    ['a return 10 s after it does', 5_000, 5_000 + FOCUS_ASK_GAP_MS, true],
  ])('%s', (_name, last, now, due) => {
    expect(isFocusAskDue(last, now)).toBe(due);
  });

  it('ten quick returns ask once', () => {
    let last: number | null = null;
    let asks = 0;
    for (let now = 1_000; now < 6_000; now += 500) {
      if (!isFocusAskDue(last, now)) continue;
      last = now;
      asks += 1;
    }
    expect(asks).toBe(1);
  });
});

describe('the top-up status', () => {
  const waiting = run([{ type: 'openTopUp' }, { type: 'topUpStarted' }]);
  it.each([
    ['a pick starts the wait', [{ type: 'openTopUp' }, { type: 'topUpStarted' }], 'waiting', null],
    ['a failed checkout shows its text', [{ type: 'topUpFailed', error: 'checkout down' }], 'error', 'checkout down'],
    ['the deadline shows the payment text', [{ type: 'topUpFailed', error: PAYMENT_NOT_RECEIVED }], 'error', PAYMENT_NOT_RECEIVED],
    ['a pick after an error clears the notice', [{ type: 'topUpFailed', error: 'e' }, { type: 'topUpStarted' }], 'waiting', null],
    ['a rise above the step ends in success', [{ type: 'polled', me: status(5.0011), balanceBefore: 5 }], 'success', null],
    ['a rise of exactly the step does not count', [{ type: 'polled', me: status(5.001), balanceBefore: 5 }], 'waiting', null],
    ['an unchanged balance keeps waiting', [{ type: 'polled', me: status(5), balanceBefore: 5 }], 'waiting', null],
    ['with no balance known before, any balance above the step counts', [{ type: 'polled', me: status(0.002), balanceBefore: 0 }], 'success', null],
    ['closing the dialog after a success goes back to idle', [{ type: 'polled', me: status(30), balanceBefore: 5 }, { type: 'closeTopUp' }], 'idle', null],
    ['closing after an error forgets the notice', [{ type: 'topUpFailed', error: 'e' }, { type: 'closeTopUp' }], 'idle', null],
    ['opening again shows no notice', [{ type: 'topUpFailed', error: 'e' }, { type: 'openTopUp' }], 'idle', null],
    ['a refresh showing the rise does not end the wait', [{ type: 'status', me: status(30) }], 'waiting', null],
  ] as [string, CloudAction[], string, string | null][])('%s', (_name, actions, topUpStatus, topUpError) => {
    expect(run(actions, waiting)).toMatchObject({ topUpStatus, topUpError });
  });

  it('a success closes the out-of-credit dialog in the same step and keeps the new status', () => {
    const blocked = run([{ type: 'status', me: status(0, true, true) }, { type: 'outOfCredit' }, { type: 'topUpStarted' }]);
    const paid = cloudReducer(blocked, { type: 'polled', me: status(25), balanceBefore: 0 });
    expect(paid).toMatchObject({ outOfCreditOpen: false, topUpStatus: 'success' });
    expect(paid.me?.balance_display_eur).toBe(25);
  });

  it.each([
    ['the top-up dialog', [{ type: 'openTopUp' }, { type: 'topUpStarted' }]],
    ['the out-of-credit dialog', [{ type: 'outOfCredit' }, { type: 'topUpStarted' }]],
  ] as [string, CloudAction[]][])('stopping the wait closes %s, and a later poll or deadline changes nothing there', (_name, actions) => {
    const stopped = run([...actions, { type: 'stopWaiting' }]);
    expect(stopped).toMatchObject({ topUpOpen: false, outOfCreditOpen: false, topUpStatus: 'idle', topUpError: null });
    const late = run([{ type: 'polled', me: status(30), balanceBefore: 5 }, { type: 'topUpFailed', error: 'late' }], stopped);
    expect(late).toMatchObject({ topUpOpen: false, outOfCreditOpen: false, topUpStatus: 'idle', topUpError: null });
    expect(late.me?.balance_display_eur).toBe(30);
  });

  it('a late failure does not overwrite a finished top-up', () => {
    const paid = cloudReducer(waiting, { type: 'polled', me: status(30), balanceBefore: 5 });
    expect(cloudReducer(paid, { type: 'topUpFailed', error: 'late' }).topUpStatus).toBe('success');
  });
});

describe('texts from the service', () => {
  it.each([
    [isRegistrationPending, 'not_registered', true],
    [isRegistrationPending, 'Configuration error: not_registered', true],
    [isRegistrationPending, 'me: 500 server down', false],
    [isNoCustomerYet, 'portal: {"detail":"no_customer_yet"}', true],
    [isNoCustomerYet, 'portal: 502 Bad Gateway', false],
  ])('%o on %s', (rule, text, expected) => {
    expect(rule(text)).toBe(expected);
  });

  it.each([
    [7.5, '7.50'],
    [-1.25, '-1.25'],
    [0, '0.00'],
    [1234.567, '1234.57'],
  ])('the balance %d reads %s', (balance, text) => {
    expect(balanceText(balance)).toBe(text);
  });
});

describe('reaching the service', () => {
  const down = (reason: string): CloudAction => ({ type: 'unreachable', reason });
  it.each([
    ['nothing heard yet', [], { kind: 'connecting' }],
    ['a status connects', [{ type: 'status', me: status(4) }], { kind: 'connected' }],
    ['a failed registration says why', [down('Network error: refused')], { kind: 'unreachable', reason: 'Network error: refused', failures: 1, retrying: false }],
    ['a further failure between tries keeps the latest reason without counting', [down('a'), down('b')], { kind: 'unreachable', reason: 'b', failures: 1, retrying: false }],
    ['a try under way is marked', [down('a'), { type: 'retryStarted' }], { kind: 'unreachable', reason: 'a', failures: 1, retrying: true }],
    ['a failure while a try runs brings its reason, but neither counts nor ends the try', [down('a'), { type: 'retryStarted' }, down('b'), down('c')], { kind: 'unreachable', reason: 'c', failures: 1, retrying: true }],
    ['a failed try counts once, with its own reason', [down('a'), { type: 'retryStarted' }, down('b'), { type: 'retryEnded', failure: 'd' }], { kind: 'unreachable', reason: 'd', failures: 2, retrying: false }],
    ['a try that ended without a failure keeps the count', [down('a'), { type: 'retryStarted' }, { type: 'retryEnded', failure: null }], { kind: 'unreachable', reason: 'a', failures: 1, retrying: false }],
    ['a try that fails after another request connected starts a new count', [down('a'), { type: 'retryStarted' }, { type: 'status', me: status(4) }, { type: 'retryEnded', failure: 'e' }], { kind: 'unreachable', reason: 'e', failures: 1, retrying: false }],
    ['a status after failures connects and forgets them', [down('a'), { type: 'retryStarted' }, { type: 'retryEnded', failure: 'b' }, { type: 'status', me: status(4) }], { kind: 'connected' }],
    ['after a status the next failure counts from one', [down('a'), { type: 'retryStarted' }, { type: 'retryEnded', failure: 'b' }, { type: 'status', me: status(4) }, down('c')], { kind: 'unreachable', reason: 'c', failures: 1, retrying: false }],
    ['a status polled during a top-up also connects', [down('a'), { type: 'polled', me: status(4), balanceBefore: 0 }], { kind: 'connected' }],
    ['a failure after a balance was shown is still a failure', [{ type: 'status', me: status(4) }, down('gone')], { kind: 'unreachable', reason: 'gone', failures: 1, retrying: false }],
    ['no first answer in time says so', [{ type: 'firstAnswerOverdue' }], { kind: 'unreachable', reason: NO_FIRST_ANSWER, failures: 1, retrying: false }],
    ['an overdue first answer after a status changes nothing', [{ type: 'status', me: status(4) }, { type: 'firstAnswerOverdue' }], { kind: 'connected' }],
    ['an overdue first answer keeps the reason already known', [down('refused'), { type: 'firstAnswerOverdue' }], { kind: 'unreachable', reason: 'refused', failures: 1, retrying: false }],
    ['a try while reachable marks nothing', [{ type: 'status', me: status(4) }, { type: 'retryStarted' }], { kind: 'connected' }],
  ] as [string, CloudAction[], CloudConnection][])('%s', (_name, actions, connection) => {
    expect(run(actions).connection).toEqual(connection);
  });

  it('keeps the last balance and credential while unreachable', () => {
    const credential = { apiKey: 'k', endpoint: 'e' };
    const state = run([{ type: 'status', me: status(4) }, { type: 'credential', credential }, down('gone')]);
    expect(state.me?.balance_display_eur).toBe(4);
    expect(state.credential).toEqual(credential);
  });

  it.each([
    [1, 30_000],
    [2, 60_000],
    [3, 120_000],
    [4, 240_000],
    [5, 300_000],
    [6, 300_000],
    [1000, 300_000],
    [0, 30_000],
  ])('after %d failures in a row the next try waits %d ms', (failures, ms) => {
    expect(retryDelayMs(failures)).toBe(ms);
  });

  it.each([
    ['connecting', { kind: 'connecting' }, null],
    ['connected', { kind: 'connected' }, null],
    ['unreachable', { kind: 'unreachable', reason: 'r', failures: 2, retrying: false }, 60_000],
    ['trying again', { kind: 'unreachable', reason: 'r', failures: 2, retrying: true }, null],
  ] as [string, CloudConnection, number | null][])('an automatic try is due %s: %s', (_name, connection, ms) => {
    expect(nextRetryMs(connection)).toBe(ms);
  });

  const credential = { apiKey: 'k', endpoint: 'e' };
  it.each([
    ['connecting without a credential', { kind: 'connecting' }, null, CONNECTING_TEXT],
    [
      'unreachable without a credential',
      { kind: 'unreachable', reason: 'Network error: refused', failures: 1, retrying: false },
      null,
      'Zelmar Cloud is not reachable: Network error: refused',
    ],
    ['connected with a credential', { kind: 'connected' }, credential, null],
    ['unreachable with a credential from before', { kind: 'unreachable', reason: 'x', failures: 1, retrying: false }, credential, null],
  ] as [string, CloudConnection, typeof credential | null, string | null][])(
    'actions that need the service, %s: %s',
    (_name, connection, given, reason) => {
      expect(cloudBlockedReason(connection, given)).toBe(reason);
    },
  );
});
