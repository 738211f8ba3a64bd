// The recorder's rules that need no microphone: which container to record in, how a failure reads,
// how the seconds and the pieces are written, the meeting's numbers, and the recorder's state machine.
import type { RecoverableRecording } from '../../lib/commands';
import { errorText } from '../../lib/errorText';

export interface RecorderFormat {
  mimeType: string;
  extension: string;
}

export const RECORDER_FORMATS: readonly RecorderFormat[] = [
  { mimeType: 'audio/webm;codecs=opus', extension: 'webm' },
  { mimeType: 'audio/webm', extension: 'webm' },
  { mimeType: 'audio/ogg;codecs=opus', extension: 'ogg' },
  { mimeType: 'audio/mp4', extension: 'm4a' },
];

const RECORDER_DEFAULT: RecorderFormat = { mimeType: '', extension: 'webm' };

export function pickRecorderFormat(isTypeSupported: (mimeType: string) => boolean): RecorderFormat {
  return RECORDER_FORMATS.find((format) => isTypeSupported(format.mimeType)) ?? RECORDER_DEFAULT;
}

export const MIC_DENIED_TEXT = 'Microphone access denied. Please allow microphone access in System Settings.';
export const MIC_MISSING_TEXT = 'No microphone found. Please connect a microphone.';

// Runtime exceptions (DOMException among them) carry their text in `message`; a command's error
// object is no exception and gets the fallback.
export function exceptionMessage(failure: unknown, fallback: string): string {
  const isException =
    failure instanceof Error || (typeof DOMException === 'function' && failure instanceof DOMException);
  return isException ? (failure as Error).message : fallback;
}

export function microphoneErrorText(failure: unknown): string {
  const message = exceptionMessage(failure, 'Failed to access microphone');
  if (message.includes('Permission denied') || message.includes('NotAllowedError')) return MIC_DENIED_TEXT;
  if (message.includes('NotFoundError') || message.includes('no audio input')) return MIC_MISSING_TEXT;
  return message;
}

export function formatElapsed(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

// The recording as standard base64 with padding. The web view's own encoder (a data URL) does
// in native code what a script loop over the bytes would take seconds for on an hour of audio.
export function blobToBase64(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const url = String(reader.result);
      resolve(url.slice(url.indexOf(',') + 1));
    };
    reader.onerror = () => reject(reader.error ?? new Error('Failed to read the recording'));
    reader.readAsDataURL(blob);
  });
}

// The system track counts as silent below this peak (1 is full scale).
export const SILENT_PEAK = 0.005;

export const SILENT_TRACK_TEXT =
  "The other participant's audio is silent — check that the meeting is playing through this computer's default output device (Linux captures whatever that device plays)";

export function isSilentPeak(peak: number): boolean {
  return peak < SILENT_PEAK;
}

// Positive when the capture started before the microphone.
export function systemLeadMs(micStartedAtMs: number, captureStartedAtMs: number): number {
  return Math.round(micStartedAtMs - captureStartedAtMs);
}

// The save dialog's suggestion: "recording_" + now in ms + the ready file's extension.
export function copyDefaultPath(recordingPath: string, nowMs: number): string {
  const extension = recordingPath.slice(recordingPath.lastIndexOf('.') + 1) || 'webm';
  return `recording_${nowMs}.${extension}`;
}

export const captureStartFailedText = (failure: unknown) =>
  `Could not start system-audio capture: ${errorText(failure)}`;
export const systemTrackLostText = (failure: unknown) =>
  `The system-audio track was lost (${errorText(failure)}). Kept your microphone recording.`;
export const recordingFileFailedText = (failure: unknown) =>
  `Could not create the recording file: ${errorText(failure)}`;
export const mixFailedText = (failure: unknown) =>
  `Could not merge the meeting tracks (${errorText(failure)}). Your own microphone audio was kept.`;

// ---------------------------------------------------------------------------------------------
// The recorder as one state machine. Every way audio enters or leaves the panel's hands is an
// event here; the hooks only carry out the effects and feed back what came of them. A state
// carries exactly what is true in it, so a meeting flag on a plain recording, a second recorder
// beside a running one, or a Stop & Transcribe outliving its recording cannot be written down.

// What a Stop asked for once the recording is complete.
export type AfterStop = 'ready' | 'transcribe';

// The system-audio side of a meeting while it is being recorded.
export interface MeetingCapture {
  systemPath: string;
}

export type ReadyRecording =
  // `keptSystemPath`: the other side of a meeting whose tracks could not be mixed; it goes with
  // the recording (copied by Save Copy, deleted by Discard).
  | { kind: 'mic'; path: string; keptSystemPath: string | null }
  | { kind: 'meeting'; path: string };

export type RecorderState =
  | { status: 'idle' }
  // A meeting: the system-audio capture is starting; the microphone comes after it.
  | { status: 'startingCapture' }
  | { status: 'starting'; meeting: MeetingCapture | null }
  | { status: 'recording'; path: string; micStartedAtMs: number; meeting: MeetingCapture | null }
  // The last piece is being written.
  | { status: 'stopping'; path: string; micStartedAtMs: number; meeting: MeetingCapture | null; then: AfterStop }
  // A meeting's capture is stopping, or its two tracks are being mixed (also after a recovery).
  | { status: 'finishing'; step: 'capture'; micPath: string | null; micStartedAtMs: number; then: AfterStop }
  | { status: 'finishing'; step: 'mix'; micPath: string; systemPath: string; then: AfterStop }
  | { status: 'ready'; recording: ReadyRecording }
  | { status: 'transcribing'; recording: ReadyRecording };

// A recording left by an interrupted run, as the recovery offers it.
export type HeldRecording =
  | { kind: 'mic' | 'meeting'; path: string }
  | { kind: 'meetingTracks'; path: string | null; systemPath: string };

export type RecorderEvent =
  | { type: 'start'; meeting: boolean }
  | { type: 'captureStarted'; systemPath: string }
  | { type: 'captureStartFailed'; error: string }
  | { type: 'micStarted'; path: string; startedAtMs: number }
  | { type: 'micStartFailed'; error: string }
  | { type: 'stop'; transcribe: boolean }
  // The microphone ended on its own (unplugged, taken by the system).
  | { type: 'micEnded' }
  // Writing a piece to disk failed while recording; what is on disk stays.
  | { type: 'writeFailed'; error: string }
  // The last piece is on disk. `writeError`: a failure not reported yet; `empty`: no piece at all.
  | { type: 'stopped'; writeError: string | null; empty: boolean }
  | { type: 'captureStopped'; systemPath: string; startedAtEpochMs: number; peak: number }
  | { type: 'captureStopFailed'; error: string }
  | { type: 'mixDone'; path: string }
  | { type: 'mixFailed'; error: string }
  | { type: 'transcribe' }
  | { type: 'transcribed' }
  | { type: 'discard' }
  | { type: 'restore'; held: HeldRecording };

export type RecorderEffect =
  | { type: 'startCapture' }
  | { type: 'startMic'; systemPath: string | null }
  | { type: 'stopMic' }
  | { type: 'stopCapture' }
  // Stops the capture and deletes its track: the meeting never got its microphone.
  | { type: 'abandonCapture' }
  | { type: 'mix'; micPath: string; systemPath: string; sysLeadMs: number }
  | { type: 'transcribe'; path: string; kind: 'mic' | 'meeting' }
  | { type: 'delete'; paths: readonly string[] }
  | { type: 'report'; text: string }
  | { type: 'toast'; text: string; tone: 'success' | 'warning' | 'info' }
  // Tells the recovery whether the held recording was taken over.
  | { type: 'restored'; accepted: boolean };

export interface Transition {
  state: RecorderState;
  effects: RecorderEffect[];
}

export const IDLE: RecorderState = { status: 'idle' };

export const MIC_ENDED_TEXT = 'The microphone stopped. The recording so far is kept.';
export const MIC_ENDED_MEETING_TEXT = 'The microphone stopped. The meeting was finished with what was captured.';
export const NOTHING_RECORDED_TEXT = 'Nothing was recorded: the microphone delivered no audio.';
export const ONLY_OTHER_SIDE_TEXT =
  "The microphone delivered no audio. The other participant's track is kept as the recording.";
export const KEPT_OTHER_SIDE_TEXT = "The other participant's track was kept too: Save Copy saves it beside yours.";
export const writeFailedText = (error: string) =>
  `Could not write the recording to disk (${error}). What was recorded until then is kept.`;

const unchanged = (state: RecorderState): Transition => ({ state, effects: [] });

// What the recording's end leads to: ready, or ready and transcribed at once.
function readyWith(recording: ReadyRecording, then: AfterStop, effects: RecorderEffect[]): Transition {
  if (then === 'transcribe') {
    return {
      state: { status: 'transcribing', recording },
      effects: [...effects, { type: 'transcribe', path: recording.path, kind: recording.kind }],
    };
  }
  return { state: { status: 'ready', recording }, effects };
}

function filesOf(recording: ReadyRecording): string[] {
  return recording.kind === 'mic' && recording.keptSystemPath !== null
    ? [recording.path, recording.keptSystemPath]
    : [recording.path];
}

export function reduceRecorder(state: RecorderState, event: RecorderEvent): Transition {
  switch (event.type) {
    case 'start':
      if (state.status !== 'idle') return unchanged(state);
      return event.meeting
        ? { state: { status: 'startingCapture' }, effects: [{ type: 'startCapture' }] }
        : { state: { status: 'starting', meeting: null }, effects: [{ type: 'startMic', systemPath: null }] };

    case 'captureStarted':
      if (state.status !== 'startingCapture') return unchanged(state);
      return {
        state: { status: 'starting', meeting: { systemPath: event.systemPath } },
        effects: [{ type: 'startMic', systemPath: event.systemPath }],
      };

    case 'captureStartFailed':
      if (state.status !== 'startingCapture') return unchanged(state);
      return { state: IDLE, effects: [{ type: 'report', text: event.error }] };

    case 'micStarted':
      if (state.status !== 'starting') return unchanged(state);
      return {
        state: { status: 'recording', path: event.path, micStartedAtMs: event.startedAtMs, meeting: state.meeting },
        effects: [],
      };

    case 'micStartFailed':
      if (state.status !== 'starting') return unchanged(state);
      return {
        state: IDLE,
        effects: [...(state.meeting !== null ? [{ type: 'abandonCapture' } as const] : []), { type: 'report', text: event.error }],
      };

    case 'stop':
    case 'micEnded':
    case 'writeFailed': {
      if (state.status !== 'recording') return unchanged(state);
      const then: AfterStop = event.type === 'stop' && event.transcribe ? 'transcribe' : 'ready';
      const said: RecorderEffect[] =
        event.type === 'micEnded'
          ? [{ type: 'toast', text: state.meeting !== null ? MIC_ENDED_MEETING_TEXT : MIC_ENDED_TEXT, tone: 'warning' }]
          : event.type === 'writeFailed'
            ? [{ type: 'report', text: writeFailedText(event.error) }]
            : [];
      return { state: { ...state, status: 'stopping', then }, effects: [...said, { type: 'stopMic' }] };
    }

    case 'stopped': {
      if (state.status !== 'stopping') return unchanged(state);
      const said: RecorderEffect[] = event.writeError !== null ? [{ type: 'report', text: writeFailedText(event.writeError) }] : [];
      // A recording cut short by a write failure is not sent off on its own: the user sees what was kept first.
      const then: AfterStop = event.writeError !== null ? 'ready' : state.then;
      if (state.meeting !== null) {
        return {
          state: {
            status: 'finishing',
            step: 'capture',
            micPath: event.empty ? null : state.path,
            micStartedAtMs: state.micStartedAtMs,
            then,
          },
          effects: [...said, ...(event.empty ? [{ type: 'delete', paths: [state.path] } as const] : []), { type: 'stopCapture' }],
        };
      }
      if (event.empty) {
        return { state: IDLE, effects: [...said, { type: 'delete', paths: [state.path] }, { type: 'report', text: NOTHING_RECORDED_TEXT }] };
      }
      return readyWith({ kind: 'mic', path: state.path, keptSystemPath: null }, then, said);
    }

    case 'captureStopped': {
      if (state.status !== 'finishing' || state.step !== 'capture') return unchanged(state);
      const warn: RecorderEffect[] = isSilentPeak(event.peak) ? [{ type: 'toast', text: SILENT_TRACK_TEXT, tone: 'warning' }] : [];
      if (state.micPath === null) {
        return readyWith({ kind: 'mic', path: event.systemPath, keptSystemPath: null }, state.then, [
          ...warn,
          { type: 'report', text: ONLY_OTHER_SIDE_TEXT },
        ]);
      }
      return {
        state: { status: 'finishing', step: 'mix', micPath: state.micPath, systemPath: event.systemPath, then: state.then },
        effects: [
          ...warn,
          {
            type: 'mix',
            micPath: state.micPath,
            systemPath: event.systemPath,
            sysLeadMs: systemLeadMs(state.micStartedAtMs, event.startedAtEpochMs),
          },
        ],
      };
    }

    case 'captureStopFailed': {
      if (state.status !== 'finishing' || state.step !== 'capture') return unchanged(state);
      const said: RecorderEffect = { type: 'report', text: systemTrackLostText(event.error) };
      if (state.micPath === null) return { state: IDLE, effects: [said, { type: 'report', text: NOTHING_RECORDED_TEXT }] };
      return readyWith({ kind: 'mic', path: state.micPath, keptSystemPath: null }, state.then, [said]);
    }

    case 'mixDone':
      if (state.status !== 'finishing' || state.step !== 'mix') {
        // A mix nobody waits for any more is nobody's recording.
        return { state, effects: [{ type: 'delete', paths: [event.path] }] };
      }
      return readyWith({ kind: 'meeting', path: event.path }, state.then, []);

    case 'mixFailed':
      if (state.status !== 'finishing' || state.step !== 'mix') return unchanged(state);
      return readyWith({ kind: 'mic', path: state.micPath, keptSystemPath: state.systemPath }, state.then, [
        { type: 'report', text: mixFailedText(event.error) },
        { type: 'toast', text: KEPT_OTHER_SIDE_TEXT, tone: 'info' },
      ]);

    case 'transcribe':
      if (state.status !== 'ready') return unchanged(state);
      return readyWith(state.recording, 'transcribe', []);

    case 'transcribed':
      if (state.status !== 'transcribing') return unchanged(state);
      return { state: { status: 'ready', recording: state.recording }, effects: [] };

    case 'discard':
      if (state.status !== 'ready' && state.status !== 'transcribing') return unchanged(state);
      return { state: IDLE, effects: [{ type: 'delete', paths: filesOf(state.recording) }] };

    case 'restore': {
      if (state.status !== 'idle') return { state, effects: [{ type: 'restored', accepted: false }] };
      const accepted: RecorderEffect = { type: 'restored', accepted: true };
      const { held } = event;
      if (held.kind !== 'meetingTracks') {
        const recording: ReadyRecording =
          held.kind === 'meeting' ? { kind: 'meeting', path: held.path } : { kind: 'mic', path: held.path, keptSystemPath: null };
        return { state: { status: 'ready', recording }, effects: [accepted] };
      }
      if (held.path === null) {
        return { state: { status: 'ready', recording: { kind: 'mic', path: held.systemPath, keptSystemPath: null } }, effects: [accepted] };
      }
      // The real offset between the tracks went with the interrupted run: both started within a moment.
      return {
        state: { status: 'finishing', step: 'mix', micPath: held.path, systemPath: held.systemPath, then: 'ready' },
        effects: [accepted, { type: 'mix', micPath: held.path, systemPath: held.systemPath, sysLeadMs: 0 }],
      };
    }
  }
}

// The recovery's record as the recorder takes it over; null when it names no file to use.
export function heldFromRecoverable(found: RecoverableRecording): HeldRecording | null {
  if (found.kind === 'meetingTracks' && found.systemPath !== null) {
    return { kind: 'meetingTracks', path: found.path, systemPath: found.systemPath };
  }
  if (found.path === null) return null;
  return { kind: found.kind === 'meeting' ? 'meeting' : 'mic', path: found.path };
}

// Where Save Copy puts the other side of an unmixed meeting: beside the chosen copy.
export function keptTrackCopyPath(destPath: string): string {
  const slash = destPath.lastIndexOf('/');
  const dot = destPath.lastIndexOf('.');
  const stem = dot > slash + 1 ? destPath.slice(0, dot) : destPath;
  return `${stem} (other side).wav`;
}
