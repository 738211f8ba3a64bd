// @vitest-environment jsdom
// The hook that runs the machine's effects: a transcription that fails outright.
import { act, renderHook, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { type FakeNative, installFakeNative } from '../../testing/fakeNative';
import { useRecorderMachine } from './useRecorderMachine';

let native: FakeNative;
beforeEach(() => {
  native = installFakeNative();
});
afterEach(() => native.restore());

describe('useRecorderMachine', () => {
  // Whatever happens to a transcription, the recorder leaves "transcribing".
  it('a transcription that rejects leaves the recording ready again and says why', async () => {
    const ports = {
      checkCredit: () => true,
      transcribe: vi.fn(() => Promise.reject(new Error('bridge gone'))),
      report: vi.fn(),
      toast: vi.fn(),
      restored: vi.fn(),
    };
    const { result } = renderHook(() => useRecorderMachine(ports));
    const held = { kind: 'mic', path: '/tmp/zelmar_zevuruvov_old.webm', sizeBytes: 10, modifiedEpochMs: 0, durationSeconds: 3, waitingCount: 1 } as const;
    act(() => result.current.dispatch({ type: 'restore', held }));
    act(() => result.current.dispatch({ type: 'transcribe' }));
    await waitFor(() => expect(ports.transcribe).toHaveBeenCalled());
    await waitFor(() => expect(result.current.state.status).toBe('ready'));
    expect(ports.report).toHaveBeenCalledWith('bridge gone');
  });
});
