// @vitest-environment jsdom
import { act, renderHook, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { type FakeNative, installFakeNative } from '../../testing/fakeNative';
import { useRecovery } from './useRecovery';

// The queue as the native side keeps it: newest first; a release settles the head.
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
  kind: 'mic',
  path: `/tmp/zelmar_zevuruvov_${name}.webm`,
  sizeBytes: 10,
  modifiedEpochMs: 0,
  durationSeconds: null,
  waitingCount,
});
const newer = record('b', 2);
const older = record('a', 1);

let native: FakeNative;
afterEach(() => native.restore());

function start({ queue = [newer, older], releaseFails = false }: { queue?: unknown[]; releaseFails?: boolean } = {}) {
  const waiting = [...queue];
  native = installFakeNative({
    commands: {
      find_recoverable_recording: () => waiting[0] ?? null,
      release_recoverable_recording: () => {
        if (releaseFails) throw { type: 'InternalError', message: 'Recovery state poisoned' };
        waiting.shift();
        return null;
      },
    },
  });
  const showToast = vi.fn(() => '');
  const hook = renderHook(() => useRecovery(showToast));
  return { showToast, ...hook };
}

describe('useRecovery', () => {
  it.each([
    ['nothing was kept', []],
    ['the record names no file', [{ ...newer, path: null }]],
    ['the record is no record', ['busy']],
  ])('offers nothing when %s', async (_, queue) => {
    const { result } = start({ queue });
    await waitFor(() => expect(native.callsOf('find_recoverable_recording')).toHaveLength(1));
    await act(() => native.settled());
    expect(result.current.recording).toBeNull();
  });

  it('offers nothing when the check fails', async () => {
    native = installFakeNative({
      commands: {
        find_recoverable_recording: () => {
          throw { type: 'InternalError', message: 'Recovery state poisoned' };
        },
      },
    });
    const { result } = renderHook(() => useRecovery(vi.fn(() => '')));
    await act(() => native.settled());
    expect(result.current.recording).toBeNull();
  });

  it('hands the newest over, releases it once taken, and then offers the next one', async () => {
    const { result, showToast } = start();
    await waitFor(() => expect(result.current.recording).toEqual(offered('b', 2)));
    act(() => result.current.recover());
    expect(result.current.recording).toBeNull();
    expect(result.current.held).toEqual(offered('b', 2));
    // Nothing is released before the recorder has taken the recording over.
    await act(() => native.settled());
    expect(native.callsOf('release_recoverable_recording')).toEqual([]);
    act(() => result.current.onHeldRestored(true));
    expect(result.current.held).toBeNull();
    expect(showToast).toHaveBeenCalledWith("Recording restored — press Transcribe when you're ready", 'success');
    await waitFor(() => expect(result.current.recording).toEqual(offered('a', 1)));
    expect(native.callsOf('release_recoverable_recording')).toEqual([{ delete: false }]);
  });

  it('does not ask again after a release that failed, so the recovered one cannot come back', async () => {
    const { result } = start({ releaseFails: true });
    await waitFor(() => expect(result.current.recording).not.toBeNull());
    act(() => result.current.recover());
    act(() => result.current.onHeldRestored(true));
    await act(() => native.settled());
    expect(native.callsOf('find_recoverable_recording')).toHaveLength(1);
    expect(result.current.recording).toBeNull();
  });

  it('offers the recording again, unreleased, when the recorder is busy with another one', async () => {
    const { result, showToast } = start();
    await waitFor(() => expect(result.current.recording).toEqual(offered('b', 2)));
    act(() => result.current.recover());
    act(() => result.current.onHeldRestored(false));
    expect(result.current.held).toBeNull();
    expect(result.current.recording).toEqual(offered('b', 2));
    expect(showToast).toHaveBeenCalledWith('Finish or discard the current recording first, then recover this one.', 'warning');
    await act(() => native.settled());
    expect(native.callsOf('release_recoverable_recording')).toEqual([]);
  });

  it('discards: the banner goes at once, then the toast, then the next one is offered', async () => {
    const { result, showToast } = start();
    await waitFor(() => expect(result.current.recording).toEqual(offered('b', 2)));
    act(() => result.current.discard());
    expect(result.current.recording).toBeNull();
    expect(showToast).not.toHaveBeenCalled();
    await waitFor(() => expect(showToast).toHaveBeenCalledWith('Recording discarded', 'success'));
    await waitFor(() => expect(result.current.recording).toEqual(offered('a', 1)));
    expect(native.callsOf('release_recoverable_recording')).toEqual([{ delete: true }]);
  });

  it('says a failed discard and offers nothing more', async () => {
    const { result, showToast } = start({ releaseFails: true });
    await waitFor(() => expect(result.current.recording).not.toBeNull());
    act(() => result.current.discard());
    await waitFor(() => expect(showToast).toHaveBeenCalledWith('Recovery state poisoned', 'error'));
    await act(() => native.settled());
    expect(result.current.recording).toBeNull();
  });
});
