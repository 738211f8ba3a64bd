// What a ready recording is made of: its transcription job, its files, its completeness.
import type { KeptTracks } from '../../lib/commands';
import type { Recoverable } from '../recovery';
import { BOTH_SIDES, type KeptTrack, type MissingPart, type ReadyRecording, type TranscriptionJob } from './recorderTypes';

export function jobOf(recording: ReadyRecording): TranscriptionJob {
  if (recording.kind === 'meeting') return { kind: 'meeting', path: recording.path, sides: recording.sidesLeft };
  return { kind: recording.kind, path: recording.path };
}

export function filesOf(recording: ReadyRecording): string[] {
  return [recording.path, ...recording.keptTracks.map((track) => track.path)];
}

export function whole(missing: MissingPart | null): { complete: true } | { complete: false; missing: MissingPart } {
  return missing === null ? { complete: true } : { complete: false, missing };
}

export const keptBoth = (tracks: KeptTracks | null): KeptTrack[] =>
  tracks === null ? [] : [{ side: 'local', path: tracks.micPath }, { side: 'remote', path: tracks.systemPath }];
export const secondsOf = (held: Recoverable) => (held.durationSeconds === null ? null : Math.round(held.durationSeconds));

// A recovered recording that needs no mixing, with the length the recovery measured.
export function recoveredRecording(held: Exclude<Recoverable, { kind: 'meetingTracks' }>): ReadyRecording {
  const seconds = secondsOf(held);
  switch (held.kind) {
    case 'mic':
      return { kind: 'mic', complete: true, path: held.path, seconds, keptTracks: [] };
    case 'meeting':
      return { kind: 'meeting', sidesLeft: BOTH_SIDES, complete: true, path: held.path, seconds, keptTracks: keptBoth(held.keptTracks) };
    case 'otherSide':
      return { kind: 'otherSide', complete: false, missing: 'noMicAudio', path: held.systemPath, seconds, keptTracks: [] };
  }
}
