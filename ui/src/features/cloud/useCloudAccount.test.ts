// @vitest-environment jsdom
import { act, cleanup, renderHook, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import type { MeResponse } from '../../lib/commands';
import { type FakeNative, installFakeNative } from '../../testing/fakeNative';
import { PAYMENT_NOT_RECEIVED } from './cloudAccountLogic';
import { useCloudAccount } from './useCloudAccount';

type Host = { __zelmarTestTimings?: object };

function status(balance: number, out = false): MeResponse {
  return {
    install_id: 'i',
    spend_display_eur: 0,
    max_display_eur: 0,
    balance_display_eur: balance,
    currency: 'eur',
    markup_multiplier: 1,
    default_model: 'm',
    low_balance: out,
    out_of_credit: out,
  };
}

const credential = { apiKey: 'sk-1', endpoint: 'http://proxy/v1' };
const notRegistered = { type: 'ConfigError', message: 'not_registered' };

describe('useCloudAccount', () => {
  let native: FakeNative;
  let warn: ReturnType<typeof vi.spyOn>;

  beforeEach(() => {
    (globalThis as Host).__zelmarTestTimings = {
      refreshIntervalMs: 60_000,
      topUpPollIntervalMs: 5,
      topUpPollTimeoutMs: 200,
    };
    warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    native = installFakeNative({
      commands: {
        cloud_status: () => status(8),
        cloud_get_credential: () => credential,
      },
      facilities: { 'opener:open_url': () => null },
    });
  });
  afterEach(() => {
    // Hooks left mounted would go on answering timers and 'online' events of later tests.
    cleanup();
    native.restore();
    delete (globalThis as Host).__zelmarTestTimings;
    vi.restoreAllMocks();
  });

  it('asks for the status and then the credential at the start', async () => {
    const { result } = renderHook(() => useCloudAccount());
    await waitFor(() => expect(result.current.credential).toEqual(credential));
    expect(result.current.me?.balance_display_eur).toBe(8);
    expect(native.calls.map((c) => c.command).slice(0, 2)).toEqual(['cloud_status', 'cloud_get_credential']);
  });

  it.each([
    ['registration under way', notRegistered, 0],
    ['any other failure', { type: 'NetworkError', message: 'refused' }, 1],
  ])('keeps its values and stays quiet or warns on %s', async (_name, failure, warnings) => {
    native.answer('cloud_status', () => {
      throw failure;
    });
    const { result } = renderHook(() => useCloudAccount());
    await waitFor(() => expect(native.callsOf('cloud_status')).toHaveLength(1));
    await act(() => native.settled());
    expect(result.current.me).toBeNull();
    expect(native.callsOf('cloud_get_credential')).toHaveLength(0);
    expect(warn).toHaveBeenCalledTimes(warnings);
    if (warnings) expect(warn).toHaveBeenCalledWith('[cloud] refresh failed:', 'refused');
  });

  it('refreshes again when registration reports ready, keeping a credential a null reply would drop', async () => {
    native.answer('cloud_status', () => {
      throw notRegistered;
    });
    const { result } = renderHook(() => useCloudAccount());
    await waitFor(() => expect(native.callsOf('cloud_status')).toHaveLength(1));
    native.answer('cloud_status', () => status(3));
    await act(() => native.settled());
    act(() => native.emit('cloud-ready', null));
    await waitFor(() => expect(result.current.credential).toEqual(credential));
    native.answer('cloud_get_credential', () => null);
    await act(() => result.current.refresh());
    expect(result.current.credential).toEqual(credential);
  });

  it('lets spending go on, asking nothing, while the credit is not known to be used up', async () => {
    const { result } = renderHook(() => useCloudAccount());
    await expect(result.current.ensureCredit()).resolves.toBe(true);
    await waitFor(() => expect(result.current.me).not.toBeNull());
    const asked = native.callsOf('cloud_status').length;
    await expect(result.current.ensureCredit()).resolves.toBe(true);
    expect(native.callsOf('cloud_status')).toHaveLength(asked);
  });

  // The latest status says the credit is used up; a payment may have landed since.
  it.each([
    ['the service says the credit is back', () => status(10), true, 10, []],
    ['the service says it is still used up', () => status(0, true), false, 0, []],
    ['the question fails: the status the page had stands', () => { throw { type: 'NetworkError', message: 'down' }; }, false, 0, [['[cloud] credit check failed:', 'down']]],
  ])('asks once before it blocks spending: %s', async (_name, answer, allowed, balance, warnings) => {
    native.answer('cloud_status', () => status(0, true));
    const { result } = renderHook(() => useCloudAccount());
    await waitFor(() => expect(result.current.me?.out_of_credit).toBe(true));
    native.answer('cloud_status', answer);
    const asked = native.callsOf('cloud_status').length;
    let outcome: boolean | undefined;
    await act(async () => void (outcome = await result.current.ensureCredit()));
    expect(outcome).toBe(allowed);
    expect(native.callsOf('cloud_status')).toHaveLength(asked + 1);
    expect(result.current.outOfCreditOpen).toBe(!allowed);
    expect(result.current.me?.balance_display_eur).toBe(balance);
    expect(warn.mock.calls).toEqual(warnings);
  });

  it('goes by the status it has after 5 s; a late answer with credit closes the question, once', async () => {
    vi.useFakeTimers();
    try {
      native.answer('cloud_status', () => status(0, true));
      const { result } = renderHook(() => useCloudAccount());
      await act(() => vi.advanceTimersByTimeAsync(10));
      expect(result.current.me?.out_of_credit).toBe(true);
      let answer!: (me: MeResponse) => void;
      native.answer('cloud_status', () => new Promise((resolve) => (answer = resolve)));
      const asked = native.callsOf('cloud_status').length;
      let outcome: boolean | undefined;
      act(() => void result.current.ensureCredit().then((allowed) => (outcome = allowed)));
      expect(result.current.isCheckingCredit).toBe(true);
      await act(() => vi.advanceTimersByTimeAsync(4_900));
      expect(outcome).toBeUndefined();
      expect(result.current.outOfCreditOpen).toBe(false);
      await act(() => vi.advanceTimersByTimeAsync(200));
      expect(outcome).toBe(false);
      expect(result.current).toMatchObject({ outOfCreditOpen: true, isCheckingCredit: false, creditUpdates: 0 });

      act(() => answer(status(10)));
      await act(() => vi.advanceTimersByTimeAsync(10));
      expect(result.current).toMatchObject({ outOfCreditOpen: false, creditUpdates: 1 });
      expect(result.current.me?.balance_display_eur).toBe(10);
      expect(native.callsOf('cloud_status')).toHaveLength(asked + 1);
    } finally {
      vi.useRealTimers();
    }
  });

  it('callers that come while a check runs share it: one question, one verdict, one dialog', async () => {
    native.answer('cloud_status', () => status(0, true));
    const { result } = renderHook(() => useCloudAccount());
    await waitFor(() => expect(result.current.me?.out_of_credit).toBe(true));
    await act(() => native.settled());
    let answer!: (me: MeResponse) => void;
    native.answer('cloud_status', () => new Promise((resolve) => (answer = resolve)));
    const asked = native.callsOf('cloud_status').length;
    let checks!: Promise<boolean[]>;
    act(() => void (checks = Promise.all([1, 2, 3].map(() => result.current.ensureCredit()))));
    await waitFor(() => expect(native.callsOf('cloud_status')).toHaveLength(asked + 1));
    expect(result.current.isCheckingCredit).toBe(true);
    const opened: boolean[] = [];
    act(() => answer(status(0, true)));
    await act(async () => void opened.push(...(await checks)));
    expect(opened).toEqual([false, false, false]);
    expect(native.callsOf('cloud_status')).toHaveLength(asked + 1);
    expect(result.current).toMatchObject({ outOfCreditOpen: true, isCheckingCredit: false });

    // The next check asks again.
    native.answer('cloud_status', () => status(10));
    act(() => result.current.closeOutOfCredit());
    await act(async () => void expect(await result.current.ensureCredit()).toBe(true));
    expect(native.callsOf('cloud_status')).toHaveLength(asked + 2);
  });

  it('asks for the status when the window gets the focus back, at most once in 10 s', async () => {
    (globalThis as Host).__zelmarTestTimings = { refreshIntervalMs: 3_600_000 };
    vi.useFakeTimers();
    try {
      const { result } = renderHook(() => useCloudAccount());
      await act(() => vi.advanceTimersByTimeAsync(10));
      native.answer('cloud_status', () => status(42));
      const asked = native.callsOf('cloud_status').length;
      const returns = async (count: number) => {
        for (let i = 0; i < count; i += 1) {
          act(() => void window.dispatchEvent(new Event('blur')));
          act(() => void window.dispatchEvent(new Event('focus')));
          await act(() => vi.advanceTimersByTimeAsync(500));
        }
      };
      await returns(10);
      expect(result.current.me?.balance_display_eur).toBe(42);
      expect(native.callsOf('cloud_status')).toHaveLength(asked + 1);
      // 10 s after the first ask, the next return asks again.
      await act(() => vi.advanceTimersByTimeAsync(5_000));
      await returns(1);
      expect(native.callsOf('cloud_status')).toHaveLength(asked + 2);
    } finally {
      vi.useRealTimers();
    }
  });

  it('after "Stop waiting" asks once a minute until the wait would have ended, or the payment shows', async () => {
    (globalThis as Host).__zelmarTestTimings = { refreshIntervalMs: 3_600_000, topUpPollIntervalMs: 1_000, topUpPollTimeoutMs: 150_000 };
    vi.useFakeTimers();
    try {
      native.answer('cloud_create_topup', () => ({ checkout_url: 'https://pay/1', session_id: 's' }));
      const { result } = renderHook(() => useCloudAccount());
      await act(() => vi.advanceTimersByTimeAsync(10));
      const asked = () => native.callsOf('cloud_status').length;
      act(() => void result.current.startTopUp(10));
      await act(() => vi.advanceTimersByTimeAsync(1_500));
      const beforeStop = asked();
      act(() => result.current.stopWaiting());
      await act(() => vi.advanceTimersByTimeAsync(59_000));
      expect(asked()).toBe(beforeStop);
      await act(() => vi.advanceTimersByTimeAsync(1_100));
      expect(asked()).toBe(beforeStop + 1);
      await act(() => vi.advanceTimersByTimeAsync(60_000));
      expect(asked()).toBe(beforeStop + 2);
      // The last one at the deadline, about 150 s after the checkout; none after it.
      await act(() => vi.advanceTimersByTimeAsync(30_000));
      expect(asked()).toBe(beforeStop + 3);
      await act(() => vi.advanceTimersByTimeAsync(600_000));
      expect(asked()).toBe(beforeStop + 3);

      // A payment that shows ends the asking at once.
      act(() => void result.current.startTopUp(10));
      await act(() => vi.advanceTimersByTimeAsync(1_500));
      act(() => result.current.stopWaiting());
      native.answer('cloud_status', () => status(18));
      const stopped = asked();
      await act(() => vi.advanceTimersByTimeAsync(60_100));
      expect(result.current.me?.balance_display_eur).toBe(18);
      await act(() => vi.advanceTimersByTimeAsync(600_000));
      expect(asked()).toBe(stopped + 1);
      expect(result.current).toMatchObject({ topUpOpen: false, outOfCreditOpen: false, topUpStatus: 'idle' });
    } finally {
      vi.useRealTimers();
    }
  });

  it('takes the balance before from the service as the checkout starts, not from the page', async () => {
    (globalThis as Host).__zelmarTestTimings = { topUpPollIntervalMs: 5, topUpPollTimeoutMs: 60_000 };
    native.answer('cloud_create_topup', () => ({ checkout_url: 'https://pay/1', session_id: 's' }));
    const { result } = renderHook(() => useCloudAccount());
    await waitFor(() => expect(result.current.me?.balance_display_eur).toBe(8));
    // The first checkout is paid after "Stop waiting", before the page has heard of it.
    act(() => void result.current.startTopUp(10));
    await waitFor(() => expect(native.callsOf('cloud_create_topup')).toHaveLength(1));
    act(() => result.current.stopWaiting());
    let balance = 18;
    native.answer('cloud_status', () => status(balance));
    act(() => result.current.openTopUp());
    await act(() => result.current.startTopUp(25));
    await act(() => new Promise((resolve) => setTimeout(resolve, 50)));
    expect(result.current.topUpStatus).toBe('waiting');
    balance = 43;
    await waitFor(() => expect(result.current.topUpStatus).toBe('success'));
  });

  it('opens the checkout page and polls until the balance rises', async () => {
    const { result } = renderHook(() => useCloudAccount());
    await waitFor(() => expect(result.current.me).not.toBeNull());
    let polls = 0;
    native.answer('cloud_status', () => {
      polls += 1;
      if (polls === 1) throw { type: 'NetworkError', message: 'blip' };
      return status(polls < 3 ? 8 : 33);
    });
    native.answer('cloud_create_topup', () => ({ checkout_url: 'https://pay/1', session_id: 's' }));
    await act(() => result.current.startTopUp(25));
    expect(native.callsOf('cloud_create_topup')).toEqual([{ pack: 25 }]);
    expect(native.facilityCalls).toContainEqual({ operation: 'opener:open_url', args: { url: 'https://pay/1' } });
    await waitFor(() => expect(result.current.topUpStatus).toBe('success'));
    expect(result.current.me?.balance_display_eur).toBe(33);
    expect(polls).toBe(3);
  });

  it.each([
    ['the checkout cannot start', { create: () => { throw { type: 'ApiError', message: { provider: 'ZelmarCloud', status: 502, message: 'checkout/topup: down' } }; } }, 'checkout/topup: down'],
    ['the checkout page cannot be opened', { open: () => { throw 'Failed to open "https://pay/1"'; } }, 'Failed to open "https://pay/1"'],
    ['no payment arrives by the deadline', {}, PAYMENT_NOT_RECEIVED],
  ])('ends in an error when %s', async (_name, { create, open }: { create?: () => never; open?: () => never }, text) => {
    native.answer('cloud_create_topup', create ?? (() => ({ checkout_url: 'https://pay/1', session_id: 's' })));
    if (open) native.answerFacility('opener:open_url', open);
    const { result } = renderHook(() => useCloudAccount());
    await waitFor(() => expect(result.current.me).not.toBeNull());
    await act(() => result.current.startTopUp(10));
    await waitFor(() => expect(result.current).toMatchObject({ topUpStatus: 'error', topUpError: text }));
  });

  it('stops waiting for a payment on request: no further polls, no error, and the dialog closes', async () => {
    (globalThis as Host).__zelmarTestTimings = { topUpPollIntervalMs: 5, topUpPollTimeoutMs: 60_000 };
    native.answer('cloud_create_topup', () => ({ checkout_url: 'https://pay/1', session_id: 's' }));
    const { result } = renderHook(() => useCloudAccount());
    await waitFor(() => expect(result.current.me).not.toBeNull());
    act(() => result.current.openTopUp());
    let topUp!: Promise<void>;
    act(() => void (topUp = result.current.startTopUp(10)));
    await waitFor(() => expect(native.callsOf('cloud_status').length).toBeGreaterThan(2));
    act(() => result.current.stopWaiting());
    await act(() => topUp);
    const polls = native.callsOf('cloud_status').length;
    await act(() => new Promise((resolve) => setTimeout(resolve, 50)));
    await act(() => native.settled());
    expect(native.callsOf('cloud_status')).toHaveLength(polls);
    expect(result.current).toMatchObject({ topUpOpen: false, topUpStatus: 'idle', topUpError: null });
  });

  it('opens no checkout page when the wait was stopped before the checkout was made', async () => {
    let checkout!: (value: unknown) => void;
    native.answer('cloud_create_topup', () => new Promise((resolve) => (checkout = resolve)));
    const { result } = renderHook(() => useCloudAccount());
    await waitFor(() => expect(result.current.me).not.toBeNull());
    let topUp!: Promise<void>;
    act(() => void (topUp = result.current.startTopUp(10)));
    await waitFor(() => expect(native.callsOf('cloud_create_topup')).toHaveLength(1));
    act(() => result.current.stopWaiting());
    checkout({ checkout_url: 'https://pay/1', session_id: 's' });
    await act(() => topUp);
    expect(native.facilityCalls).toEqual([]);
    expect(result.current.topUpStatus).toBe('idle');
  });

  it.each([
    ['a status marked by the native side as the stand-in\'s', { standin: true }, true],
    ['a status without the mark', {}, false],
  ])('says whether the service is the local stand-in: %s', async (_name, mark, isStandin) => {
    native.answer('cloud_status', () => ({ ...status(8), ...mark }));
    const { result } = renderHook(() => useCloudAccount());
    await waitFor(() => expect(result.current.me).not.toBeNull());
    expect(result.current.isStandin).toBe(isStandin);
  });

  describe('when the service cannot be reached', () => {
    const refused = { type: 'NetworkError', message: 'error sending request for url (http://127.0.0.1:9/api/me)' };
    const unreachable = (reason: string) => ({ kind: 'unreachable', reason, retrying: false });

    it('says why on "cloud-error", and so do the actions that need the service', async () => {
      native.answer('cloud_status', () => {
        throw notRegistered;
      });
      native.answer('cloud_ensure_registered', () => new Promise(() => undefined));
      const { result } = renderHook(() => useCloudAccount());
      await waitFor(() => expect(native.callsOf('cloud_ensure_registered')).toHaveLength(1));
      expect(result.current.blockedReason).toBe('Connecting to Zelmar Cloud…');
      act(() => native.emit('cloud-error', 'Network error: refused'));
      expect(result.current.connection).toMatchObject(unreachable('Network error: refused'));
      expect(result.current.blockedReason).toBe('Zelmar Cloud is not reachable: Network error: refused');
    });

    it('asks registration itself when the start-up outcome came before the page listened', async () => {
      native.answer('cloud_status', () => {
        throw notRegistered;
      });
      native.answer('cloud_ensure_registered', () => {
        throw { type: 'NetworkError', message: 'connection refused' };
      });
      const { result } = renderHook(() => useCloudAccount());
      await waitFor(() => expect(result.current.connection).toMatchObject(unreachable('connection refused')));
      expect(native.calls.map((c) => c.command)).toEqual(['cloud_status', 'cloud_ensure_registered']);
    });

    it('a failed status request is unreachable too; "Try again" registers, then refreshes', async () => {
      native.answer('cloud_status', () => {
        throw refused;
      });
      const { result } = renderHook(() => useCloudAccount());
      await waitFor(() => expect(result.current.connection).toMatchObject(unreachable(refused.message)));
      expect(warn).toHaveBeenCalledWith('[cloud] refresh failed:', refused.message);
      native.answer('cloud_ensure_registered', () => status(6));
      native.answer('cloud_status', () => status(6));
      const before = native.calls.length;
      await act(() => result.current.retry());
      expect(native.calls.slice(before).map((c) => c.command)).toEqual([
        'cloud_ensure_registered',
        'cloud_status',
        'cloud_get_credential',
      ]);
      expect(result.current.connection).toEqual({ kind: 'connected' });
      expect(result.current.me?.balance_display_eur).toBe(6);
      expect(result.current.blockedReason).toBeNull();
    });

    it('a failed "Try again" shows the new reason and ends the try', async () => {
      native.answer('cloud_status', () => {
        throw refused;
      });
      native.answer('cloud_ensure_registered', () => {
        throw { type: 'ApiError', message: { provider: 'ZelmarCloud', status: 503, message: 'register: down' } };
      });
      const { result } = renderHook(() => useCloudAccount());
      await waitFor(() => expect(result.current.connection.kind).toBe('unreachable'));
      await act(() => result.current.retry());
      expect(result.current.connection).toMatchObject({ ...unreachable('register: down'), failures: 2 });
    });

    it('tries again by itself after 30 s, then 60 s, and at once when the network comes back', async () => {
      (globalThis as Host).__zelmarTestTimings = { refreshIntervalMs: 3_600_000 };
      vi.useFakeTimers();
      try {
        native.answer('cloud_status', () => {
          throw refused;
        });
        native.answer('cloud_ensure_registered', () => {
          throw refused;
        });
        const tries = () => native.callsOf('cloud_ensure_registered').length;
        const { result } = renderHook(() => useCloudAccount());
        await act(() => vi.advanceTimersByTimeAsync(10));
        expect(result.current.connection.kind).toBe('unreachable');
        await act(() => vi.advanceTimersByTimeAsync(29_800));
        expect(tries()).toBe(0);
        await act(() => vi.advanceTimersByTimeAsync(400));
        expect(tries()).toBe(1);
        await act(() => vi.advanceTimersByTimeAsync(59_400));
        expect(tries()).toBe(1);
        await act(() => vi.advanceTimersByTimeAsync(800));
        expect(tries()).toBe(2);
        act(() => void window.dispatchEvent(new Event('online')));
        await act(() => vi.advanceTimersByTimeAsync(10));
        expect(tries()).toBe(3);
        native.answer('cloud_ensure_registered', () => status(1));
        native.answer('cloud_status', () => status(1));
        await act(() => vi.advanceTimersByTimeAsync(241_000));
        expect(tries()).toBe(4);
        expect(result.current.connection).toEqual({ kind: 'connected' });
        await act(() => vi.advanceTimersByTimeAsync(600_000));
        expect(tries()).toBe(4);
      } finally {
        vi.useRealTimers();
      }
    });

    it('runs one try at a time, counted once, whatever else fails while it runs', async () => {
      (globalThis as Host).__zelmarTestTimings = { refreshIntervalMs: 20_000 };
      vi.useFakeTimers();
      try {
        native.answer('cloud_status', () => {
          throw refused;
        });
        let endTry!: () => void;
        native.answer(
          'cloud_ensure_registered',
          () => new Promise((_resolve, reject) => (endTry = () => reject({ type: 'NetworkError', message: 'still down' }))),
        );
        const tries = () => native.callsOf('cloud_ensure_registered').length;
        const { result } = renderHook(() => useCloudAccount());
        await act(() => vi.advanceTimersByTimeAsync(10));
        expect(result.current.connection).toMatchObject({ failures: 1 });
        act(() => void result.current.retry());
        await act(() => vi.advanceTimersByTimeAsync(10));
        expect(tries()).toBe(1);
        // While the try waits: the start-up registration's outcome, timed refreshes failing, the
        // network coming back, the button pressed again, and time enough for the next wait.
        act(() => native.emit('cloud-error', 'Network error: refused'));
        act(() => void window.dispatchEvent(new Event('online')));
        act(() => void result.current.retry());
        await act(() => vi.advanceTimersByTimeAsync(125_000));
        expect(native.callsOf('cloud_status').length).toBeGreaterThan(5);
        expect(tries()).toBe(1);
        expect(result.current.connection).toMatchObject({ kind: 'unreachable', failures: 1, retrying: true });
        endTry();
        await act(() => vi.advanceTimersByTimeAsync(10));
        expect(result.current.connection).toEqual({ kind: 'unreachable', reason: 'still down', failures: 2, retrying: false });
        // The next try comes after the second wait, 60 s, not a longer one.
        await act(() => vi.advanceTimersByTimeAsync(59_900));
        expect(tries()).toBe(1);
        await act(() => vi.advanceTimersByTimeAsync(200));
        expect(tries()).toBe(2);
      } finally {
        vi.useRealTimers();
      }
    });

    it('says so when no first answer came within 10 s', async () => {
      vi.useFakeTimers();
      try {
        native.answer('cloud_status', () => new Promise(() => undefined));
        const { result } = renderHook(() => useCloudAccount());
        await act(() => vi.advanceTimersByTimeAsync(9_990));
        expect(result.current.connection).toEqual({ kind: 'connecting' });
        await act(() => vi.advanceTimersByTimeAsync(20));
        expect(result.current.connection).toMatchObject(
          unreachable('No answer from Zelmar Cloud within 10 seconds'),
        );
      } finally {
        vi.useRealTimers();
      }
    });
  });
});
