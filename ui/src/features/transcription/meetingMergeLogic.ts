// Joins the two sides of a meeting, transcribed apart, into one transcript with speaker labels.
// The microphone also hears the other side through the loudspeakers, so a local segment that only
// repeats what the remote side said at the same time is dropped.
import type { Segment, TranscriptionResult } from '../../lib/commands';
import { WHITESPACE_CLASS, splitWhitespace, trimWhitespace } from '../../lib/whitespace';

export const LOCAL_SPEAKER_LABEL = 'person 1';
export const REMOTE_SPEAKER_LABEL = 'person 2';
export const MERGE_GAP_SECONDS = 2;
export const ECHO_MIN_WORDS = 3;
export const ECHO_TIME_OVERLAP = 0.5;
export const ECHO_WORD_RATIO = 0.8;

export interface SpeakerSegment extends Segment {
  speaker: string;
}

export interface MergedTranscript {
  text: string;
  segments: SpeakerSegment[];
}

const NOT_WORD_OR_SPACE = new RegExp(`[^\\p{L}\\p{N}${WHITESPACE_CLASS}]`, 'gu');

// Lower-cased letters and numbers only, so that "Friday," and "friday" are one word.
export function normalizeWords(text: string): string[] {
  return splitWhitespace(text.toLowerCase().replace(NOT_WORD_OR_SPACE, ''));
}

export function trimmedSegments(segments: readonly Segment[]): Segment[] {
  return segments
    .map((segment) => ({ ...segment, text: trimWhitespace(segment.text) }))
    .filter((segment) => segment.text !== '');
}

export function isEchoOfRemote(local: Segment, remote: readonly Segment[]): boolean {
  const words = normalizeWords(local.text);
  if (words.length < ECHO_MIN_WORDS) return false;
  const duration = Math.max(0, local.end - local.start);
  // A segment without length overlaps nothing by half of itself.
  if (duration === 0) return false;
  for (const other of remote) {
    const overlap = Math.min(local.end, other.end) - Math.max(local.start, other.start);
    if (overlap < duration * ECHO_TIME_OVERLAP) continue;
    const heard = new Set(normalizeWords(other.text));
    const matching = words.filter((word) => heard.has(word)).length;
    if (matching / words.length >= ECHO_WORD_RATIO) return true;
  }
  return false;
}

export function coalesceSegments(segments: readonly SpeakerSegment[]): SpeakerSegment[] {
  const joined: SpeakerSegment[] = [];
  for (const segment of segments) {
    const last = joined[joined.length - 1];
    if (last !== undefined && last.speaker === segment.speaker && segment.start - last.end <= MERGE_GAP_SECONDS) {
      last.text = `${last.text} ${segment.text}`;
      last.end = Math.max(last.end, segment.end);
    } else {
      joined.push({ ...segment });
    }
  }
  return joined;
}

// When a side came back without segments the times cannot be lined up: each side's whole text
// becomes one line.
export function mergeWholeTexts(local: TranscriptionResult, remote: TranscriptionResult): MergedTranscript {
  const segments: SpeakerSegment[] = [];
  for (const [result, speaker] of [
    [local, LOCAL_SPEAKER_LABEL],
    [remote, REMOTE_SPEAKER_LABEL],
  ] as const) {
    const text = trimWhitespace(result.text);
    if (text !== '') segments.push({ start: 0, end: 0, speaker, text });
  }
  return { text: segments.map((s) => s.text).join('\n'), segments };
}

export function mergeMeetingTranscripts(local: TranscriptionResult, remote: TranscriptionResult): MergedTranscript {
  const localSegments = trimmedSegments(local.segments);
  const remoteSegments = trimmedSegments(remote.segments);
  if (localSegments.length === 0 || remoteSegments.length === 0) return mergeWholeTexts(local, remote);

  const combined: SpeakerSegment[] = [
    ...localSegments
      .filter((segment) => !isEchoOfRemote(segment, remoteSegments))
      .map((segment) => ({ ...segment, speaker: LOCAL_SPEAKER_LABEL })),
    ...remoteSegments.map((segment) => ({ ...segment, speaker: REMOTE_SPEAKER_LABEL })),
  ];
  // Array.prototype.sort is stable, so equal starts keep local before remote.
  combined.sort((a, b) => a.start - b.start);
  const segments = coalesceSegments(combined);
  return { text: segments.map((s) => s.text).join('\n'), segments };
}
