// Transcription through the native side; every failure comes back as a display text, never thrown.
import { call } from '../../lib/commands';
import type { TranscriptionResult } from '../../lib/commands';
import { errorText } from '../../lib/errorText';
import { logger } from '../../lib/logger';
import { mergeMeetingTranscripts } from './meetingMergeLogic';
import {
  type TranscriptionOptions,
  type TranscriptionOutcome,
  formatSpeakerTranscript,
  isSupportedAudioPath,
  missingKeyText,
  transcribeArgs,
  unsupportedFormatText,
} from './transcriptionLogic';

// The microphone's side of a meeting ("local") and the other participants' ("remote").
export type MeetingSide = 'local' | 'remote';
const BOTH_SIDES: readonly MeetingSide[] = ['local', 'remote'];

export const otherSideOf = (side: MeetingSide): MeetingSide => (side === 'local' ? 'remote' : 'local');

// One side of a meeting as the service answered it.
export interface HeardSide {
  side: MeetingSide;
  result: TranscriptionResult;
}

// `text`: what to put in the transcript, null when nothing new came back. `heard`: the one side
// that came back while the other failed, kept to be merged with it later; null once both are in,
// or when neither is.
export interface MeetingOutcome extends TranscriptionOutcome {
  failedSides: MeetingSide[];
  heard: HeardSide | null;
}

const NOTHING: TranscriptionResult = { text: '', segments: [] };

// The sides that came back, labelled by side: both merged, or one alone.
export function meetingText(heard: Partial<Record<MeetingSide, TranscriptionResult>>): string {
  return formatSpeakerTranscript(mergeMeetingTranscripts(heard.local ?? NOTHING, heard.remote ?? NOTHING));
}

// `format` turns the reply into text: speaker lines by default, or one meeting side's label.
export async function transcribeFile(
  path: string,
  options: TranscriptionOptions,
  format: (result: TranscriptionResult) => string = formatSpeakerTranscript,
): Promise<TranscriptionOutcome> {
  if (!options.apiKey) return { text: null, error: missingKeyText(options.provider) };
  if (!isSupportedAudioPath(path)) return { text: null, error: unsupportedFormatText(path) };
  try {
    const result = await call('transcribe_audio', transcribeArgs(path, options));
    return { text: format(result) };
  } catch (failure) {
    logger.error('Transcription failed:', failure);
    return { text: null, error: errorText(failure) };
  }
}

// Splits the mix into its sides and transcribes the ones not yet heard, at once. `earlier`: the
// side an earlier attempt brought back; the other side is merged with it as if both had come
// back together (time order, echo filter), so that a resent side reads as the meeting in one go.
export async function transcribeMeeting(
  mixedPath: string,
  options: TranscriptionOptions,
  earlier: HeardSide | null = null,
): Promise<MeetingOutcome> {
  const sides = earlier === null ? BOTH_SIDES : [otherSideOf(earlier.side)];
  const unchanged = (error: string): MeetingOutcome => ({ text: null, error, failedSides: [...sides], heard: earlier });
  if (!options.apiKey) return unchanged(missingKeyText(options.provider));
  let halves: { localPath: string; remotePath: string };
  try {
    halves = await call('split_meeting_audio', { mixedPath });
  } catch (failure) {
    logger.error('Meeting transcription failed:', failure);
    return unchanged(errorText(failure));
  }
  const pathOf = (side: MeetingSide) => (side === 'local' ? halves.localPath : halves.remotePath);
  const settled = await Promise.allSettled(sides.map((side) => call('transcribe_audio', transcribeArgs(pathOf(side), options))));
  call('delete_temp_audio', { path: halves.localPath }).catch(() => undefined);
  call('delete_temp_audio', { path: halves.remotePath }).catch(() => undefined);

  const heard: Partial<Record<MeetingSide, TranscriptionResult>> = earlier === null ? {} : { [earlier.side]: earlier.result };
  const failedSides: MeetingSide[] = [];
  let error: string | undefined;
  settled.forEach((outcome, index) => {
    const side = sides[index]!;
    if (outcome.status === 'fulfilled') {
      heard[side] = outcome.value;
      return;
    }
    logger.error('Meeting transcription failed:', outcome.reason);
    failedSides.push(side);
    error ??= errorText(outcome.reason);
  });
  if (error === undefined) return { text: meetingText(heard), failedSides, heard: null };
  // Nothing new came back: what the earlier attempt heard stays as it was.
  if (failedSides.length === sides.length) return unchanged(error);
  const side = otherSideOf(failedSides[0]!);
  return { text: meetingText(heard), error, failedSides, heard: { side, result: heard[side]! } };
}
