// @vitest-environment jsdom
// The panel's meeting and transcription flows against a fake native side. The web view's
// microphone and media recorder do not exist here, so small stand-ins deliver one piece of audio.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { ToastContext } from '../../components/toasts/useToasts';
import { type FakeNative, installFakeNative } from '../../testing/fakeNative';
import type { RecoverableRecording } from '../../lib/commands';
import { RecorderPanel } from './RecorderPanel';

const CAPTURE_START = 1_700_000_000_000;
const MIC_START = CAPTURE_START + 1250;

class FakeMediaRecorder {
  static isTypeSupported = (type: string) => type === 'audio/webm;codecs=opus';
  static made: FakeMediaRecorder[] = [];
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
  }
  stop() {
    this.state = 'inactive';
    this.ondataavailable?.({ data: new Blob(['opus']) });
    this.onstop?.();
  }
}

// A microphone track that can be unplugged.
class FakeTrack extends EventTarget {
  stop = vi.fn();
  unplug() {
    this.dispatchEvent(new Event('ended'));
  }
}
let track: FakeTrack;
let native: FakeNative;
let getUserMedia: ReturnType<typeof vi.fn>;

beforeEach(() => {
  vi.spyOn(Date, 'now').mockReturnValue(MIC_START);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  track = new FakeTrack();
  FakeMediaRecorder.made = [];
  getUserMedia = vi.fn(async () => ({ getTracks: () => [track] }));
  Object.assign(globalThis, { MediaRecorder: FakeMediaRecorder });
  Object.defineProperty(navigator, 'mediaDevices', { value: { getUserMedia }, configurable: true });
  native = installFakeNative({
    commands: {
      system_audio_support: () => ({ supported: true, reason: null }),
      start_system_audio_capture: () => ({ path: '/tmp/zelmar_zevuruvov_s_system.wav', startedAtEpochMs: CAPTURE_START }),
      stop_system_audio_capture: () => ({ path: '/tmp/zelmar_zevuruvov_s_system.wav', startedAtEpochMs: CAPTURE_START, peak: 0.2 }),
      create_temp_recording: () => '/tmp/zelmar_zevuruvov_m.webm',
      append_temp_audio: () => null,
      mix_meeting_audio: () => '/tmp/zelmar_zevuruvov_x_meeting.m4a',
      split_meeting_audio: () => ({ localPath: '/tmp/l_micsplit.mp3', remotePath: '/tmp/r_syssplit.mp3' }),
      transcribe_audio: (args) => ({ text: `heard ${String(args['filePath']).slice(5, 20)}`, segments: [] }),
      delete_temp_audio: () => null,
    },
  });
});
afterEach(() => {
  cleanup();
  native.restore();
  vi.restoreAllMocks();
});

function renderPanel({ credit = true }: { credit?: boolean } = {}) {
  const props = {
    onTranscriptAppend: vi.fn(),
    onError: vi.fn(),
    showToast: vi.fn((_message: string, _type?: string) => ''),
    ensureCredit: vi.fn(() => credit),
  };
  const onHeldRestored = vi.fn();
  const panel = (restoreHeld: RecoverableRecording | null) => (
    <ToastContext.Provider value={props.showToast}>
      <RecorderPanel
        language=""
        maxFileSizeMb={24}
        credential={{ apiKey: 'key', endpoint: 'http://127.0.0.1:9/v1' }}
        ensureCredit={props.ensureCredit}
        onTranscriptAppend={props.onTranscriptAppend}
        onError={props.onError}
        restoreHeld={restoreHeld}
        onHeldRestored={onHeldRestored}
      />
    </ToastContext.Provider>
  );
  const { rerender } = render(panel(null));
  const restore = (held: RecoverableRecording | null) => rerender(panel(held));
  return { ...props, onHeldRestored, restore };
}

async function meetingThen(button: 'Stop' | 'Stop & Transcribe') {
  const meeting = screen.getByRole('button', { name: 'Record Online Meeting' });
  await waitFor(() => expect((meeting as HTMLButtonElement).disabled).toBe(false));
  fireEvent.click(meeting);
  await screen.findByText('Meeting');
  await act(async () => fireEvent.click(screen.getByRole('button', { name: button, exact: true } as never)));
}

const SILENT =
  "The other participant's audio is silent — check that the meeting is playing through this computer's default output device (Linux captures whatever that device plays)";

describe('RecorderPanel meetings', () => {
  it.each([
    { peak: 0.0049, warns: true },
    { peak: 0.005, warns: false },
  ])('mixes with the capture\'s lead and warns below the silent peak (peak $peak)', async ({ peak, warns }) => {
    native.answer('stop_system_audio_capture', () => ({ path: '/tmp/zelmar_zevuruvov_s_system.wav', startedAtEpochMs: CAPTURE_START, peak }));
    const props = renderPanel();
    await meetingThen('Stop & Transcribe');
    await waitFor(() => expect(props.onTranscriptAppend).toHaveBeenCalled());
    expect(native.callsOf('mix_meeting_audio')).toEqual([
      { micPath: '/tmp/zelmar_zevuruvov_m.webm', systemPath: '/tmp/zelmar_zevuruvov_s_system.wav', sysLeadMs: 1250 },
    ]);
    expect(native.callsOf('split_meeting_audio')).toEqual([{ mixedPath: '/tmp/zelmar_zevuruvov_x_meeting.m4a' }]);
    expect(props.onTranscriptAppend.mock.calls[0]?.[1]).toBe('meeting');
    expect(props.showToast.mock.calls.some(([text, type]) => text === SILENT && type === 'warning')).toBe(warns);
    expect(props.onError).not.toHaveBeenCalled();
  });

  it.each([
    {
      name: 'a failed mix',
      fail: 'mix_meeting_audio',
      error: 'Could not merge the meeting tracks (ffmpeg failed). Your own microphone audio was kept.',
      // The other side stays with the recording: Save Copy can still reach it.
      deletesSystemTrack: false,
    },
    {
      name: 'a lost system track',
      fail: 'stop_system_audio_capture',
      error: 'The system-audio track was lost (ffmpeg failed). Kept your microphone recording.',
      deletesSystemTrack: false,
    },
  ])('after $name the microphone recording is transcribed as "mic"', async ({ fail, error, deletesSystemTrack }) => {
    native.answer(fail, () => {
      throw { type: 'TranscriptionError', message: 'ffmpeg failed' };
    });
    const props = renderPanel();
    await meetingThen('Stop & Transcribe');
    await waitFor(() => expect(props.onTranscriptAppend).toHaveBeenCalled());
    expect(props.onError.mock.calls).toEqual([[error]]);
    expect(native.callsOf('transcribe_audio').map((a) => a['filePath'])).toEqual(['/tmp/zelmar_zevuruvov_m.webm']);
    expect(props.onTranscriptAppend.mock.calls[0]?.[1]).toBe('mic');
    expect(native.callsOf('delete_temp_audio')).toEqual(deletesSystemTrack ? [{ path: '/tmp/zelmar_zevuruvov_s_system.wav' }] : []);
  });

  it('reports a capture that will not start and leaves the microphone alone', async () => {
    native.answer('start_system_audio_capture', () => {
      throw { type: 'TranscriptionError', message: 'Could not get default render device: gone' };
    });
    const props = renderPanel();
    const meeting = screen.getByRole('button', { name: 'Record Online Meeting' });
    await waitFor(() => expect((meeting as HTMLButtonElement).disabled).toBe(false));
    await act(async () => fireEvent.click(meeting));
    await waitFor(() =>
      expect(props.onError).toHaveBeenCalledWith('Could not start system-audio capture: Could not get default render device: gone'),
    );
    expect(getUserMedia).not.toHaveBeenCalled();
  });

  it('stops the capture and deletes its track when the microphone is refused', async () => {
    getUserMedia.mockRejectedValue(new DOMException('Permission denied', 'NotAllowedError'));
    const props = renderPanel();
    const meeting = screen.getByRole('button', { name: 'Record Online Meeting' });
    await waitFor(() => expect((meeting as HTMLButtonElement).disabled).toBe(false));
    await act(async () => fireEvent.click(meeting));
    await waitFor(() => expect(native.callsOf('delete_temp_audio')).toEqual([{ path: '/tmp/zelmar_zevuruvov_s_system.wav' }]));
    expect(props.onError.mock.calls).toEqual([['Microphone access denied. Please allow microphone access in System Settings.']]);
    expect(native.callsOf('stop_system_audio_capture')).toHaveLength(1);
    expect(screen.getByRole('button', { name: 'Record' })).toBeTruthy();
  });

  it('starts nothing without credit', async () => {
    const props = renderPanel({ credit: false });
    const meeting = screen.getByRole('button', { name: 'Record Online Meeting' });
    await waitFor(() => expect((meeting as HTMLButtonElement).disabled).toBe(false));
    await act(async () => fireEvent.click(meeting));
    expect(props.ensureCredit).toHaveBeenCalled();
    expect(native.callsOf('start_system_audio_capture')).toEqual([]);
  });
});

const appended = () => native.callsOf('append_temp_audio').map((a) => atob(String(a['audioBase64'])));
const button = (name: string) => screen.getByRole('button', { name, exact: true } as never) as HTMLButtonElement;

async function recordPieces(...pieces: string[]) {
  fireEvent.click(button('Record'));
  await screen.findByText('0:00');
  pieces.forEach((piece) => FakeMediaRecorder.made[0]!.deliver(piece));
}

describe('RecorderPanel recordings on disk', () => {
  it('a double click on Record opens one microphone into one file, written piece by piece in order', async () => {
    let answerFirst: () => void = () => undefined;
    native.answer('append_temp_audio', (args) =>
      atob(String(args['audioBase64'])) === 'one' ? new Promise((resolve) => (answerFirst = () => resolve(null))) : null,
    );
    renderPanel();
    fireEvent.click(button('Record'));
    fireEvent.click(button('Record'));
    await screen.findByText('0:00');
    FakeMediaRecorder.made[0]!.deliver('one');
    FakeMediaRecorder.made[0]!.deliver('two');
    await waitFor(() => expect(appended()).toEqual(['one']));
    // The second piece waits for the first to be on disk.
    await act(async () => new Promise((resolve) => setTimeout(resolve, 10)));
    expect(appended()).toEqual(['one']);
    act(() => answerFirst());
    await waitFor(() => expect(appended()).toEqual(['one', 'two']));
    fireEvent.click(button('Stop'));
    await screen.findByText('Recording ready (0:00)');
    expect(getUserMedia).toHaveBeenCalledTimes(1);
    expect(FakeMediaRecorder.made).toHaveLength(1);
    expect(native.callsOf('create_temp_recording')).toEqual([{ extension: 'webm', systemPath: null }]);
    // Stop adds only the last piece; the whole recording never travels again.
    expect(appended()).toEqual(['one', 'two', 'opus']);
    expect(native.callsOf('append_temp_audio').every((a) => a['path'] === '/tmp/zelmar_zevuruvov_m.webm')).toBe(true);
    expect(native.callsOf('save_temp_audio')).toEqual([]);
    expect(track.stop).toHaveBeenCalled();
  });

  it('after a meeting is discarded, the next recording is transcribed once as "mic"', async () => {
    const props = renderPanel();
    await meetingThen('Stop');
    await screen.findByText('Recording ready (0:00)');
    fireEvent.click(button('Discard recording (or save first)'));
    fireEvent.click(within(screen.getByRole('alertdialog', { name: 'Discard recording?' })).getByRole('button', { name: 'Discard' }));
    await waitFor(() => expect(native.callsOf('delete_temp_audio')).toEqual([{ path: '/tmp/zelmar_zevuruvov_x_meeting.m4a' }]));
    await recordPieces();
    fireEvent.click(button('Stop'));
    await screen.findByText('Recording ready (0:00)');
    fireEvent.click(button('Transcribe'));
    await waitFor(() => expect(props.onTranscriptAppend).toHaveBeenCalled());
    expect(native.callsOf('split_meeting_audio')).toEqual([]);
    expect(native.callsOf('transcribe_audio').map((a) => a['filePath'])).toEqual(['/tmp/zelmar_zevuruvov_m.webm']);
    expect(props.onTranscriptAppend.mock.calls[0]?.[1]).toBe('mic');
  });

  it('a microphone unplugged during a meeting finishes the meeting with what was captured', async () => {
    renderPanel();
    const meeting = button('Record Online Meeting');
    await waitFor(() => expect(meeting.disabled).toBe(false));
    fireEvent.click(meeting);
    await screen.findByText('Meeting');
    FakeMediaRecorder.made[0]!.deliver('said');
    act(() => track.unplug());
    await screen.findByText(/^Recording ready/);
    expect(native.callsOf('create_temp_recording')).toEqual([{ extension: 'webm', systemPath: '/tmp/zelmar_zevuruvov_s_system.wav' }]);
    expect(appended()).toEqual(['said', 'opus']);
    expect(native.callsOf('mix_meeting_audio')).toHaveLength(1);
  });

  it('a write that fails keeps what is on disk as the ready recording and says so', async () => {
    native.answer('append_temp_audio', (args) => {
      if (atob(String(args['audioBase64'])) === 'two') throw { type: 'FileWriteError', message: 'Failed to append to temp audio file: No space left on device (os error 28)' };
      return null;
    });
    const props = renderPanel();
    await recordPieces('one', 'two', 'three');
    await screen.findByText('Recording ready (0:00)');
    expect(props.onError).toHaveBeenCalledWith(
      'Could not write the recording to disk (Failed to append to temp audio file: No space left on device (os error 28)). What was recorded until then is kept.',
    );
    expect(appended()).toEqual(['one', 'two']);
    expect(native.callsOf('delete_temp_audio')).toEqual([]);
  });

  it('refuses a recovered recording while another is ready, and takes it once idle', async () => {
    const found: RecoverableRecording = {
      path: '/tmp/zelmar_zevuruvov_old.webm',
      sizeBytes: 10,
      modifiedEpochMs: 0,
      durationSeconds: 5,
      kind: 'mic',
      systemPath: null,
    };
    const props = renderPanel();
    await recordPieces();
    fireEvent.click(button('Stop'));
    await screen.findByText('Recording ready (0:00)');
    props.restore(found);
    await waitFor(() => expect(props.onHeldRestored).toHaveBeenCalledWith(false));
    props.restore(null);
    fireEvent.click(button('Transcribe'));
    await waitFor(() => expect(native.callsOf('transcribe_audio').map((a) => a['filePath'])).toEqual(['/tmp/zelmar_zevuruvov_m.webm']));
  });

  it('mixes recovered meeting tracks with no offset and transcribes the mix as a meeting', async () => {
    const props = renderPanel();
    props.restore({
      path: '/tmp/zelmar_zevuruvov_u.webm',
      sizeBytes: 10,
      modifiedEpochMs: 0,
      durationSeconds: 5,
      kind: 'meetingTracks',
      systemPath: '/tmp/zelmar_zevuruvov_u_system.wav',
    });
    await screen.findByText(/^Recording ready/);
    expect(props.onHeldRestored).toHaveBeenCalledWith(true);
    expect(native.callsOf('mix_meeting_audio')).toEqual([
      { micPath: '/tmp/zelmar_zevuruvov_u.webm', systemPath: '/tmp/zelmar_zevuruvov_u_system.wav', sysLeadMs: 0 },
    ]);
    fireEvent.click(button('Transcribe'));
    await waitFor(() => expect(props.onTranscriptAppend).toHaveBeenCalled());
    expect(props.onTranscriptAppend.mock.calls[0]?.[1]).toBe('meeting');
  });

  it('after a failed mix, Save Copy saves both meeting tracks and Discard deletes both', async () => {
    native.answer('mix_meeting_audio', () => {
      throw { type: 'TranscriptionError', message: 'ffmpeg failed' };
    });
    native.answer('copy_audio_to', (args) => args['destPath']);
    native.answerFacility('dialog:save', () => '/home/u/meeting.webm');
    const props = renderPanel();
    await meetingThen('Stop');
    await screen.findByText(/^Recording ready/);
    expect(props.showToast).toHaveBeenCalledWith("The other participant's track was kept too: Save Copy saves it beside yours.", 'info');
    fireEvent.click(button('Save Copy'));
    await waitFor(() => expect(props.showToast).toHaveBeenCalledWith('Recording saved', 'success'));
    expect(native.callsOf('copy_audio_to')).toEqual([
      { sourcePath: '/tmp/zelmar_zevuruvov_m.webm', destPath: '/home/u/meeting.webm' },
      { sourcePath: '/tmp/zelmar_zevuruvov_s_system.wav', destPath: '/home/u/meeting (other side).wav' },
    ]);
    fireEvent.click(button('Discard recording (or save first)'));
    fireEvent.click(within(screen.getByRole('alertdialog', { name: 'Discard recording?' })).getByRole('button', { name: 'Discard' }));
    await waitFor(() =>
      expect(native.callsOf('delete_temp_audio')).toEqual([
        { path: '/tmp/zelmar_zevuruvov_m.webm' },
        { path: '/tmp/zelmar_zevuruvov_s_system.wav' },
      ]),
    );
  });
});
