// What a ready recording is made of: its transcription job, its files.
import type { KeptTracks } from '../../lib/commands';
import type { Recoverable } from '../recovery';
import type { KeptTrack, ReadyRecording, RecorderState, TranscriptionJob } from './recorderTypes';

export function jobOf(recording: ReadyRecording): TranscriptionJob {
  if (recording.kind === 'meeting') {
    const { retry } = recording;
    return { kind: 'meeting', path: recording.path, partial: retry?.left === 'one' ? retry.partial : null };
  }
  return { kind: recording.kind, path: recording.path };
}

// The recording and the tracks kept with it: what Discard deletes.
export function recordingFiles(recording: ReadyRecording): string[] {
  return [recording.path, ...recording.keptTracks.map((track) => track.path)];
}

// The order Discard deletes them in: the tracks before the recording, so that a delete that fails
// midway never leaves tracks ready without their recording.
export function discardOrder(recording: ReadyRecording): string[] {
  return [...recording.keptTracks.map((track) => track.path), recording.path];
}

// What is left ready after a discard failed with `left` still on disk; the recording itself is
// among them, as it goes last.
export function afterFailedDiscard(recording: ReadyRecording, left: readonly string[]): ReadyRecording {
  return { ...recording, keptTracks: recording.keptTracks.filter((track) => left.includes(track.path)) };
}

// A recording just made ready: no question asked about it yet.
export const readyState = (recording: ReadyRecording): RecorderState => ({ status: 'ready', recording, discard: 'closed' });

export const keptBoth = (tracks: KeptTracks | null): KeptTrack[] =>
  tracks === null ? [] : [{ side: 'local', path: tracks.micPath }, { side: 'remote', path: tracks.systemPath }];
export const secondsOf = (held: Recoverable) => (held.durationSeconds === null ? null : Math.round(held.durationSeconds));

// A recovered recording that needs no mixing, with the length the recovery measured.
export function recoveredRecording(held: Exclude<Recoverable, { kind: 'meetingTracks' }>): ReadyRecording {
  const seconds = secondsOf(held);
  switch (held.kind) {
    case 'mic':
      return { kind: 'mic', missing: [], path: held.path, seconds, keptTracks: [] };
    case 'meeting':
      return { kind: 'meeting', retry: null, missing: [], path: held.path, seconds, keptTracks: keptBoth(held.keptTracks) };
    case 'otherSide':
      return { kind: 'otherSide', missing: [{ part: 'noMicAudio' }], path: held.systemPath, seconds, keptTracks: [] };
    case 'meetingLostSide':
      return { kind: 'mic', missing: [{ part: 'systemTrackLost' }], path: held.path, seconds, keptTracks: [] };
  }
}
