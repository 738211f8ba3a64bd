// @vitest-environment jsdom
import { act, renderHook, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { type FakeNative, installFakeNative } from '../../testing/fakeNative';
import { useRecovery } from './useRecovery';

const recording = {
  path: '/tmp/zelmar_zevuruvov_a.webm',
  sizeBytes: 10,
  modifiedEpochMs: 0,
  durationSeconds: null,
  kind: 'mic',
  systemPath: null,
};

let native: FakeNative;
afterEach(() => native.restore());

function start(release: () => unknown = () => null, found: () => unknown = () => recording) {
  native = installFakeNative({
    commands: { find_recoverable_recording: found, release_recoverable_recording: release },
  });
  const showToast = vi.fn(() => '');
  const hook = renderHook(() => useRecovery(showToast));
  return { showToast, ...hook };
}

describe('useRecovery', () => {
  it.each([
    ['nothing was kept', () => null],
    ['the check fails', () => {
      throw { type: 'InternalError', message: 'Recovery state poisoned' };
    }],
  ])('offers nothing when %s', async (_, found) => {
    const { result } = start(undefined, found);
    await waitFor(() => expect(native.callsOf('find_recoverable_recording')).toHaveLength(1));
    await act(() => native.settled());
    expect(result.current.recording).toBeNull();
  });

  it('hands the recording over, then releases it without deleting once taken; a failed release is ignored', async () => {
    const { result, showToast } = start(() => {
      throw { type: 'InternalError', message: 'Recovery state poisoned' };
    });
    await waitFor(() => expect(result.current.recording).toEqual(recording));
    act(() => result.current.recover());
    expect(result.current.recording).toBeNull();
    expect(result.current.held).toEqual(recording);
    // Nothing is released before the recorder has taken the recording over.
    await act(async () => new Promise((resolve) => setTimeout(resolve, 5)));
    expect(native.callsOf('release_recoverable_recording')).toEqual([]);
    act(() => result.current.onHeldRestored(true));
    expect(result.current.held).toBeNull();
    expect(showToast).toHaveBeenCalledWith("Recording restored — press Transcribe when you're ready", 'success');
    await waitFor(() => expect(native.callsOf('release_recoverable_recording')).toEqual([{ delete: false }]));
    await act(() => native.settled());
    expect(showToast).toHaveBeenCalledTimes(1);
  });

  it('offers the recording again, unreleased, when the recorder is busy with another one', async () => {
    const { result, showToast } = start();
    await waitFor(() => expect(result.current.recording).toEqual(recording));
    act(() => result.current.recover());
    act(() => result.current.onHeldRestored(false));
    expect(result.current.held).toBeNull();
    expect(result.current.recording).toEqual(recording);
    expect(showToast).toHaveBeenCalledWith('Finish or discard the current recording first, then recover this one.', 'warning');
    await act(async () => new Promise((resolve) => setTimeout(resolve, 5)));
    expect(native.callsOf('release_recoverable_recording')).toEqual([]);
  });

  it.each([
    ['success', () => null, ['Recording discarded', 'success']],
    ['failure', () => {
      throw { type: 'InternalError', message: 'Recovery state poisoned' };
    }, ['Recovery state poisoned', 'error']],
  ])('discards: the banner goes at once, then the %s toast', async (_, release, toastArgs) => {
    const { result, showToast } = start(release);
    await waitFor(() => expect(result.current.recording).toEqual(recording));
    act(() => result.current.discard());
    expect(result.current.recording).toBeNull();
    expect(showToast).not.toHaveBeenCalled();
    await waitFor(() => expect(showToast).toHaveBeenCalledWith(...toastArgs));
    expect(native.callsOf('release_recoverable_recording')).toEqual([{ delete: true }]);
  });
});
