// @vitest-environment jsdom
import { act, renderHook, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { type FakeNative, installFakeNative } from '../../testing/fakeNative';
import { useRecovery } from './useRecovery';

// The queue as the native side keeps it: newest first; a release settles the head, and one that
// names another recording than the head settles nothing.
const record = (name: string, waitingCount: number) => ({
  path: `/tmp/zelmar_zevuruvov_${name}.webm`,
  sizeBytes: 10,
  modifiedEpochMs: 0,
  durationSeconds: null,
  kind: 'mic',
  systemPath: null,
  keptTracks: null,
  waitingCount,
});
// As the page offers it.
const offered = (name: string, waitingCount: number) => ({
  kind: 'recording',
  leadPath: `/tmp/zelmar_zevuruvov_${name}.webm`,
  recording: {
    kind: 'mic',
    path: `/tmp/zelmar_zevuruvov_${name}.webm`,
    sizeBytes: 10,
    modifiedEpochMs: 0,
    durationSeconds: null,
    waitingCount,
  },
});
const newer = record('b', 2);
const older = record('a', 1);
const NO_LONGER_WAITING = { type: 'ValidationError', message: 'Recording is no longer waiting for recovery' };

let native: FakeNative;
afterEach(() => native.restore());

function start({ queue = [newer, older] as unknown[], releaseFails = false } = {}) {
  const waiting = [...queue];
  native = installFakeNative({
    commands: {
      find_recoverable_recording: () => waiting[0] ?? null,
      release_recoverable_recording: ({ path }) => {
        if (releaseFails) throw { type: 'InternalError', message: 'Recovery state poisoned' };
        const head = waiting[0] as { path?: unknown; systemPath?: unknown } | undefined;
        const lead = typeof head === 'object' ? (head.path ?? head.systemPath) : undefined;
        if (path !== undefined && (head === undefined || lead !== path)) throw NO_LONGER_WAITING;
        waiting.shift();
        return null;
      },
    },
  });
  const showToast = vi.fn((_message: string, _type?: string) => '');
  const hook = renderHook(() => useRecovery(showToast));
  return { showToast, waiting, ...hook };
}

describe('useRecovery', () => {
  it('offers nothing when nothing was kept, or when the check fails', async () => {
    const { result } = start({ queue: [] });
    await waitFor(() => expect(native.callsOf('find_recoverable_recording')).toHaveLength(1));
    await act(() => native.settled());
    expect(result.current.offer).toBeNull();

    native.restore();
    native = installFakeNative({
      commands: {
        find_recoverable_recording: () => {
          throw { type: 'InternalError', message: 'Recovery state poisoned' };
        },
      },
    });
    const failing = renderHook(() => useRecovery(vi.fn(() => '')));
    await act(() => native.settled());
    expect(failing.result.current.offer).toBeNull();
  });

  // A record the page cannot use must not hide the recordings queued behind it: Discard releases
  // it by the path it names, and the next one is offered.
  it.each([
    ['is of an unknown kind', { ...newer, kind: 'video' }, newer.path],
    ['names only a system track of a plain recording', { ...newer, path: null, systemPath: '/tmp/s.wav' }, '/tmp/s.wav'],
  ])('offers a record that %s as unreadable; Discard releases it with its path and offers the next', async (_name, bad, leadPath) => {
    const { result, showToast } = start({ queue: [bad, older] });
    await waitFor(() => expect(result.current.offer).toMatchObject({ kind: 'unreadable', leadPath }));
    act(() => result.current.recover());
    expect(result.current.held).toBeNull();
    act(() => result.current.discard());
    await waitFor(() => expect(result.current.offer).toEqual(offered('a', 1)));
    expect(native.callsOf('release_recoverable_recording')).toEqual([{ delete: true, path: leadPath }]);
    expect(showToast).toHaveBeenCalledWith('Recording discarded', 'success');
  });

  // What the page did not see is never released: a record that names no file is only hidden.
  it.each([
    ['names no file', { ...newer, path: null }],
    ['is no record at all', 'busy'],
  ])('hides a record that %s without releasing anything', async (_name, bad) => {
    const { result, showToast } = start({ queue: [bad, older] });
    await waitFor(() => expect(result.current.offer).toMatchObject({ kind: 'unreadable', leadPath: null }));
    act(() => result.current.discard());
    expect(result.current.offer).toBeNull();
    await act(() => native.settled());
    expect(native.callsOf('release_recoverable_recording')).toEqual([]);
    expect(showToast).not.toHaveBeenCalled();
  });

  it('hands the newest over, keeps the banner settling, releases it once taken, and then offers the next one', async () => {
    const { result, showToast } = start();
    await waitFor(() => expect(result.current.offer).toEqual(offered('b', 2)));
    act(() => result.current.recover());
    expect(result.current).toMatchObject({ offer: offered('b', 2), settling: true, held: offered('b', 2).recording });
    // Nothing is released before the recorder has taken the recording over.
    await act(() => native.settled());
    expect(native.callsOf('release_recoverable_recording')).toEqual([]);
    act(() => result.current.onHeldRestored(true));
    expect(result.current.held).toBeNull();
    expect(result.current.settling).toBe(true);
    expect(showToast).toHaveBeenCalledWith("Recording restored — press Transcribe when you're ready", 'success');
    await waitFor(() => expect(result.current.offer).toEqual(offered('a', 1)));
    expect(result.current.settling).toBe(false);
    expect(native.callsOf('release_recoverable_recording')).toEqual([{ delete: false, path: newer.path }]);
  });

  it('does not ask again after a release that failed, so the recovered one cannot come back', async () => {
    const { result } = start({ releaseFails: true });
    await waitFor(() => expect(result.current.offer).not.toBeNull());
    act(() => result.current.recover());
    act(() => result.current.onHeldRestored(true));
    await act(() => native.settled());
    expect(native.callsOf('find_recoverable_recording')).toHaveLength(1);
    expect(result.current).toMatchObject({ offer: null, settling: false });
  });

  it('offers the recording again, unreleased, when the recorder is busy with another one', async () => {
    const { result, showToast } = start();
    await waitFor(() => expect(result.current.offer).toEqual(offered('b', 2)));
    act(() => result.current.recover());
    act(() => result.current.onHeldRestored(false));
    expect(result.current).toMatchObject({ held: null, offer: offered('b', 2), settling: false });
    expect(showToast).toHaveBeenCalledWith('Finish or discard the current recording first, then recover this one.', 'warning');
    await act(() => native.settled());
    expect(native.callsOf('release_recoverable_recording')).toEqual([]);
  });

  it('discards once however often it is pressed: the banner stays, settling, until the next one is offered', async () => {
    const { result, showToast } = start();
    await waitFor(() => expect(result.current.offer).toEqual(offered('b', 2)));
    act(() => result.current.discard());
    act(() => result.current.discard());
    act(() => result.current.recover());
    expect(result.current).toMatchObject({ offer: offered('b', 2), settling: true, held: null });
    expect(showToast).not.toHaveBeenCalled();
    await waitFor(() => expect(result.current.offer).toEqual(offered('a', 1)));
    expect(result.current.settling).toBe(false);
    expect(showToast).toHaveBeenCalledWith('Recording discarded', 'success');
    expect(native.callsOf('release_recoverable_recording')).toEqual([{ delete: true, path: newer.path }]);
  });

  it.each([
    ['Discard', (r: ReturnType<typeof useRecovery>) => r.discard()],
    ['Recover', (r: ReturnType<typeof useRecovery>) => r.recover()],
  ])('after %s of a recording settled meanwhile, says no fault and offers what waits now', async (name, press) => {
    const { result, showToast, waiting } = start();
    await waitFor(() => expect(result.current.offer).toEqual(offered('b', 2)));
    // Another window settled the newest one meanwhile.
    waiting.shift();
    act(() => press(result.current));
    if (name === 'Recover') act(() => result.current.onHeldRestored(true));
    await waitFor(() => expect(result.current.offer).toEqual(offered('a', 1)));
    expect(showToast.mock.calls.filter(([, type]) => type === 'error')).toEqual([]);
    expect(waiting).toEqual([older]);
    expect(result.current.settling).toBe(false);
  });

  it('says a failed discard and keeps offering what still waits', async () => {
    const { result, showToast } = start({ releaseFails: true });
    await waitFor(() => expect(result.current.offer).toEqual(offered('b', 2)));
    act(() => result.current.discard());
    await waitFor(() => expect(showToast).toHaveBeenCalledWith('Recovery state poisoned', 'error'));
    await act(() => native.settled());
    expect(result.current).toMatchObject({ offer: offered('b', 2), settling: false });
    expect(native.callsOf('find_recoverable_recording')).toHaveLength(2);
  });
});
