// The recorder's small rules that need no microphone: which container to record in, how a
// failure reads, how seconds and pieces are written, the meeting's numbers and the copies' names.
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

export function isSilentPeak(peak: number): boolean {
  return peak < SILENT_PEAK;
}

// Positive when the capture started before the microphone.
export function systemLeadMs(micStartedAtMs: number, captureStartedAtMs: number): number {
  return Math.round(micStartedAtMs - captureStartedAtMs);
}

const extensionOf = (path: string) => path.slice(path.lastIndexOf('.') + 1);

// The save dialog's suggestion: "recording_" + now in ms + the ready file's extension.
export function copyDefaultPath(recordingPath: string, nowMs: number): string {
  return `recording_${nowMs}.${extensionOf(recordingPath) || 'webm'}`;
}

// Where Save Copy puts a meeting track kept with the recording: beside the chosen copy, named
// after the side it holds.
export function keptTrackCopyPath(destPath: string, side: 'local' | 'remote', trackPath: string): string {
  const slash = destPath.lastIndexOf('/');
  const dot = destPath.lastIndexOf('.');
  const stem = dot > slash + 1 ? destPath.slice(0, dot) : destPath;
  return `${stem} (${side === 'local' ? 'your side' : 'other side'}).${extensionOf(trackPath) || 'wav'}`;
}
