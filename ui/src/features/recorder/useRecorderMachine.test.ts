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
  // Whatever happens to the credit check or the transcription, the recorder leaves its busy
  // state: a failure that escaped either would otherwise hold every control disabled.
  it.each([
    { name: 'a credit check that rejects', checkCredit: () => Promise.reject(new Error('bridge gone')), transcribe: () => Promise.resolve(null), sent: false },
    { name: 'a transcription that rejects', checkCredit: () => true, transcribe: () => Promise.reject(new Error('bridge gone')), sent: true },
  ])('$name leaves the recording ready again and says why', async ({ checkCredit, transcribe, sent }) => {
    const ports = { checkCredit, transcribe: vi.fn(transcribe), report: vi.fn(), toast: vi.fn(), restored: vi.fn() };
    const { result } = renderHook(() => useRecorderMachine(ports));
    const held = { kind: 'mic', path: '/tmp/zelmar_zevuruvov_old.webm', sizeBytes: 10, modifiedEpochMs: 0, durationSeconds: 3, waitingCount: 1 } as const;
    act(() => result.current.dispatch({ type: 'restore', held }));
    act(() => result.current.dispatch({ type: 'transcribe' }));
    await waitFor(() => expect(ports.report).toHaveBeenCalledWith('bridge gone'));
    await waitFor(() => expect(result.current.state.status).toBe('ready'));
    expect(ports.transcribe).toHaveBeenCalledTimes(sent ? 1 : 0);
  });
});
