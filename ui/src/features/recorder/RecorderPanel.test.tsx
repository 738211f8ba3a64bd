// @vitest-environment jsdom
// The panel's meeting and transcription flows against a fake native side. The web view's
// microphone and media recorder do not exist here, so small stand-ins deliver one piece of audio.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { ToastContext } from '../../components/toasts/useToasts';
import { type FakeNative, installFakeNative } from '../../testing/fakeNative';
import { RecorderPanel } from './RecorderPanel';

const CAPTURE_START = 1_700_000_000_000;
const MIC_START = CAPTURE_START + 1250;

class FakeMediaRecorder {
  static isTypeSupported = (type: string) => type === 'audio/webm;codecs=opus';
  state = 'inactive';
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

const track = { stop: vi.fn() };
let native: FakeNative;
let getUserMedia: ReturnType<typeof vi.fn>;

beforeEach(() => {
  vi.spyOn(Date, 'now').mockReturnValue(MIC_START);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  getUserMedia = vi.fn(async () => ({ getTracks: () => [track] }));
  Object.assign(globalThis, { MediaRecorder: FakeMediaRecorder });
  Object.defineProperty(navigator, 'mediaDevices', { value: { getUserMedia }, configurable: true });
  native = installFakeNative({
    commands: {
      system_audio_support: () => ({ supported: true, reason: null }),
      start_system_audio_capture: () => ({ path: '/tmp/zelmar_zevuruvov_s_system.wav', startedAtEpochMs: CAPTURE_START }),
      stop_system_audio_capture: () => ({ path: '/tmp/zelmar_zevuruvov_s_system.wav', startedAtEpochMs: CAPTURE_START, peak: 0.2 }),
      save_temp_audio: () => '/tmp/zelmar_zevuruvov_m.webm',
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

function renderPanel({ credit = true } = {}) {
  const props = {
    onTranscriptAppend: vi.fn(),
    onError: vi.fn(),
    showToast: vi.fn((_message: string, _type?: string) => ''),
    ensureCredit: vi.fn(() => credit),
  };
  render(
    <ToastContext.Provider value={props.showToast}>
      <RecorderPanel
        language=""
        maxFileSizeMb={24}
        credential={{ apiKey: 'key', endpoint: 'http://127.0.0.1:9/v1' }}
        ensureCredit={props.ensureCredit}
        onTranscriptAppend={props.onTranscriptAppend}
        onError={props.onError}
        restoreHeldPath={null}
      />
    </ToastContext.Provider>,
  );
  return props;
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
      deletesSystemTrack: true,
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
