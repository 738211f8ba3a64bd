// The recorder panel against the fake native side, for the panel's tests. The web view's
// microphone and media recorder do not exist here, so small stand-ins deliver pieces of audio.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, expect, vi } from 'vitest';

import { ToastContext } from '../../components/toasts/useToasts';
import { createTextStore } from '../../lib/textStore';
import { type TranscriptBlock, followBlocks } from '../../lib/transcriptBlocks';
import { type FakeNative, installFakeNative } from '../../testing/fakeNative';
import type { Recoverable } from '../recovery';
import { RecorderPanel } from './RecorderPanel';

export const CAPTURE_START = 1_700_000_000_000;
export const MIC_START = CAPTURE_START + 1250;
export const MIC = '/tmp/zelmar_zevuruvov_m.webm';
export const SYS = '/tmp/zelmar_zevuruvov_m_system.wav';
export const MIX = '/tmp/zelmar_zevuruvov_m_meeting.m4a';
export const HALVES = { localPath: '/tmp/zelmar_zevuruvov_m_meeting_micsplit.mp3', remotePath: '/tmp/zelmar_zevuruvov_m_meeting_syssplit.mp3' };

export class FakeMediaRecorder {
  static isTypeSupported = (type: string) => type === 'audio/webm;codecs=opus';
  static made: FakeMediaRecorder[] = [];
  private static waiting: (() => void)[] = [];
  // Settles when the next recorder starts: a take has begun.
  static nextStart() {
    return new Promise<void>((resolve) => FakeMediaRecorder.waiting.push(resolve));
  }
  static reset() {
    FakeMediaRecorder.made = [];
    FakeMediaRecorder.waiting = [];
  }
  state = 'inactive';
  constructor() {
    FakeMediaRecorder.made.push(this);
  }
  // One time slice's piece.
  deliver(text: string) {
    this.ondataavailable?.({ data: new Blob([text]) });
  }
  ondataavailable: ((event: { data: Blob }) => void) | null = null;
  onstop: (() => void) | null = null;
  start() {
    this.state = 'recording';
    FakeMediaRecorder.waiting.splice(0).forEach((resolve) => resolve());
  }
  stop() {
    this.state = 'inactive';
    this.ondataavailable?.({ data: new Blob(['opus']) });
    this.onstop?.();
  }
}

// A microphone track that can be unplugged.
export class FakeTrack extends EventTarget {
  stop = vi.fn();
  unplug() {
    this.dispatchEvent(new Event('ended'));
  }
}

export interface Bench {
  native: FakeNative;
  track: FakeTrack;
  getUserMedia: ReturnType<typeof vi.fn>;
}

// A fresh bench for each test of the calling file, torn down after it: the returned object's
// fields are always the running test's.
export function benchForEachTest(): Bench {
  const bench = {} as Bench;
  beforeEach(() => {
    Object.assign(bench, setUpBench());
  });
  afterEach(() => {
    cleanup();
    bench.native.restore();
    vi.restoreAllMocks();
  });
  return bench;
}

// A native side whose meeting has both tracks and whose every transcription answers with its
// file's name.
let active: Bench;

export function setUpBench(): Bench {
  vi.spyOn(Date, 'now').mockReturnValue(MIC_START);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  const track = new FakeTrack();
  FakeMediaRecorder.reset();
  const getUserMedia = vi.fn(async () => ({ getTracks: () => [track] }));
  Object.assign(globalThis, { MediaRecorder: FakeMediaRecorder });
  Object.defineProperty(navigator, 'mediaDevices', { value: { getUserMedia }, configurable: true });
  const native = installFakeNative({
    commands: {
      system_audio_support: () => ({ supported: true, reason: null }),
      start_system_audio_capture: () => ({ path: SYS, startedAtEpochMs: CAPTURE_START }),
      stop_system_audio_capture: () => ({ path: SYS, startedAtEpochMs: CAPTURE_START, peak: 0.2, writeError: null }),
      create_temp_recording: () => MIC,
      append_temp_audio: () => null,
      mix_meeting_audio: () => ({ path: MIX, keptTracks: null, shortfallMs: 0, durationSeconds: 0.2, complete: true }),
      split_meeting_audio: () => HALVES,
      transcribe_audio: (args) => ({ text: `heard ${String(args['filePath']).split('/').pop()}`, segments: [] }),
      delete_temp_audio: () => null,
    },
  });
  active = { native, track, getUserMedia };
  return active;
}

// `credit`: what the credit check answers, at once or when the test settles it.
export function renderPanel({ credit = true }: { credit?: boolean | Promise<boolean> } = {}) {
  // The transcript as the main screen keeps it, blocks followed through edits.
  const transcript = createTextStore();
  const blocks = followBlocks(transcript);
  const props = {
    transcript,
    onTranscriptAppend: vi.fn((text: string, _kind: string, replacing?: TranscriptBlock) => blocks.place(text, replacing)),
    onError: vi.fn(),
    showToast: vi.fn((_message: string, _type?: string) => ''),
    ensureCredit: vi.fn(() => credit),
    onHeldRestored: vi.fn(),
  };
  const panel = (restoreHeld: Recoverable | null) => (
    <ToastContext.Provider value={props.showToast}>
      <RecorderPanel
        language=""
        maxFileSizeMb={24}
        credential={{ apiKey: 'key', endpoint: 'http://127.0.0.1:9/v1' }}
        ensureCredit={props.ensureCredit}
        onTranscriptAppend={props.onTranscriptAppend}
        onError={props.onError}
        restoreHeld={restoreHeld}
        onHeldRestored={props.onHeldRestored}
      />
    </ToastContext.Provider>
  );
  const { rerender } = render(panel(null));
  const restore = (held: Recoverable | null) => rerender(panel(held));
  return { ...props, restore };
}

export const button = (name: string) => screen.getByRole('button', { name, exact: true } as never) as HTMLButtonElement;
export const queryButton = (name: string) => screen.queryByRole('button', { name, exact: true } as never) as HTMLButtonElement | null;

// The meeting button once the native side has answered whether system audio can be captured.
export async function offeredMeeting() {
  await act(() => active.native.settled());
  const meeting = button('Record Online Meeting');
  expect(meeting.disabled).toBe(false);
  return meeting;
}

// Starts a meeting and waits until it records.
export async function startMeeting() {
  const start = FakeMediaRecorder.nextStart();
  fireEvent.click(await offeredMeeting());
  await untilRecording(start);
  screen.getByText('Meeting');
}

export async function meetingThen(stop: 'Stop' | 'Stop & Transcribe') {
  await startMeeting();
  await act(async () => fireEvent.click(button(stop)));
}

// Waits for the take to begin by the recorder's own start (`start`: FakeMediaRecorder.nextStart()
// asked before the press), not by polling the screen for a while: on a loaded machine the way
// there (microphone, file, first render) outlasts a poll's default second. The running take shows
// its clock from that moment.
export async function untilRecording(start: Promise<void>) {
  await act(() => start);
  screen.getByText('0:00');
}

export async function recordPieces(...pieces: string[]) {
  const start = FakeMediaRecorder.nextStart();
  fireEvent.click(button('Record'));
  await untilRecording(start);
  pieces.forEach((piece) => FakeMediaRecorder.made[0]!.deliver(piece));
}

export function discardReady() {
  fireEvent.click(button('Discard recording (or save first)'));
  fireEvent.click(within(screen.getByRole('alertdialog', { name: 'Discard recording?' })).getByRole('button', { name: 'Discard' }));
}
