// The recording an interrupted run left, in the shape the page works with: one variant per kind,
// each with the files it really has. The native side's record is checked here, at the edge, so
// that a record naming no usable file is never offered.
import type { KeptTracks } from '../../lib/commands';

export type RecoveredFiles =
  | { kind: 'mic'; path: string }
  | { kind: 'meeting'; path: string; keptTracks: KeptTracks | null }
  // A meeting's two tracks, never mixed.
  | { kind: 'meetingTracks'; micPath: string; systemPath: string }
  // A meeting whose microphone never got a piece: the other side's track alone.
  | { kind: 'otherSide'; systemPath: string }
  // A meeting whose other side's track holds nothing (cut before it reached the disk): your side
  // alone; the empty track goes when the offer is settled.
  | { kind: 'meetingLostSide'; path: string };

export type Recoverable = RecoveredFiles & {
  sizeBytes: number;
  modifiedEpochMs: number;
  durationSeconds: number | null;
  // How many recordings wait for a decision, this one included.
  waitingCount: number;
};

type Fields = Record<string, unknown>;

const isText = (value: unknown): value is string => typeof value === 'string' && value !== '';
const isCount = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value) && value >= 0;

function keptTracksOf(value: unknown): KeptTracks | null {
  if (typeof value !== 'object' || value === null) return null;
  const { micPath, systemPath } = value as Fields;
  return isText(micPath) && isText(systemPath) ? { micPath, systemPath } : null;
}

function filesOf(record: Fields): RecoveredFiles | null {
  const { kind, path, systemPath } = record;
  if (kind === 'mic' && isText(path)) return { kind, path };
  if (kind === 'meeting' && isText(path)) return { kind, path, keptTracks: keptTracksOf(record['keptTracks']) };
  if (kind === 'meetingTracks' && isText(systemPath)) {
    return isText(path) ? { kind, micPath: path, systemPath } : { kind: 'otherSide', systemPath };
  }
  if (kind === 'meetingLostSide' && isText(path)) return { kind, path };
  // Tracks whose other side is gone are a plain microphone recording.
  if (kind === 'meetingTracks' && isText(path)) return { kind: 'mic', path };
  return null;
}

// What the banner offers: a recording the page can use, or a record it cannot read, which can
// only be discarded. `leadPath` is the path the native side settles a release by: the record's
// `path`, else its `systemPath`, exactly as answered; null when the record names neither.
export type RecoveryOffer =
  | { kind: 'recording'; recording: Recoverable; leadPath: string }
  | { kind: 'unreadable'; leadPath: string | null; waitingCount: number };

function leadPathOf(value: unknown): string | null {
  if (typeof value !== 'object' || value === null) return null;
  const { path, systemPath } = value as Fields;
  if (typeof path === 'string') return path;
  return typeof systemPath === 'string' ? systemPath : null;
}

// null only when nothing waits; a record the page cannot use is still offered, to be discarded,
// so that it does not hide the recordings queued behind it.
export function parseOffer(value: unknown): RecoveryOffer | null {
  if (value === null || value === undefined) return null;
  const leadPath = leadPathOf(value);
  const recording = parseRecoverable(value);
  if (recording !== null && leadPath !== null) return { kind: 'recording', recording, leadPath };
  const count = typeof value === 'object' ? (value as Fields)['waitingCount'] : undefined;
  return { kind: 'unreadable', leadPath, waitingCount: isCount(count) && count >= 1 ? Math.floor(count) : 1 };
}

// null for "nothing waits" and for a record that names no file the page could use.
export function parseRecoverable(value: unknown): Recoverable | null {
  if (typeof value !== 'object' || value === null) return null;
  const record = value as Fields;
  const files = filesOf(record);
  const { sizeBytes, modifiedEpochMs, durationSeconds, waitingCount } = record;
  if (files === null || !isCount(sizeBytes) || !isCount(modifiedEpochMs)) return null;
  return {
    ...files,
    sizeBytes,
    modifiedEpochMs,
    durationSeconds: isCount(durationSeconds) ? durationSeconds : null,
    waitingCount: isCount(waitingCount) && waitingCount >= 1 ? Math.floor(waitingCount) : 1,
  };
}
