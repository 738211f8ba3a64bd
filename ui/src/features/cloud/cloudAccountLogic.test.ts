import { describe, expect, it } from 'vitest';

import type { MeResponse } from '../../lib/commands';
import {
  type CloudAction,
  type CloudState,
  PAYMENT_NOT_RECEIVED,
  balanceText,
  cloudReducer,
  hasCredit,
  initialCloudState,
  isNoCustomerYet,
  isRegistrationPending,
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
