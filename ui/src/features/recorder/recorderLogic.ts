// The recorder's rules that need no microphone: which container to record in, how a failure reads,
// how the seconds and the bytes are written, and the meeting's numbers.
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

// Data recorded with the recorder's own default type is labelled as WebM.
export const DEFAULT_BLOB_TYPE = 'audio/webm';

export function pickRecorderFormat(isTypeSupported: (mimeType: string) => boolean): RecorderFormat {
  return RECORDER_FORMATS.find((format) => isTypeSupported(format.mimeType)) ?? RECORDER_DEFAULT;
}

export const MIC_DENIED_TEXT = 'Microphone access denied. Please allow microphone access in System Settings.';
export const MIC_MISSING_TEXT = 'No microphone found. Please connect a microphone.';
export const SAVE_FAILED_TEXT = 'Failed to save recording';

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
export const mixFailedText = (failure: unknown) =>
  `Could not merge the meeting tracks (${errorText(failure)}). Your own microphone audio was kept.`;
