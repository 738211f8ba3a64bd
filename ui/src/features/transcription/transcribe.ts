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

// `failedSides`: the requested sides that did not come back; the text holds the others.
export interface MeetingOutcome extends TranscriptionOutcome {
  failedSides: MeetingSide[];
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

// Splits the mix into its sides and transcribes the asked ones at once. A side that comes back
// keeps its text when the other fails, so that only the failed side needs sending again.
export async function transcribeMeeting(
  mixedPath: string,
  options: TranscriptionOptions,
  sides: readonly MeetingSide[] = ['local', 'remote'],
): Promise<MeetingOutcome> {
  if (!options.apiKey) return { text: null, error: missingKeyText(options.provider), failedSides: [...sides] };
  let halves: { localPath: string; remotePath: string };
  try {
    halves = await call('split_meeting_audio', { mixedPath });
  } catch (failure) {
    logger.error('Meeting transcription failed:', failure);
    return { text: null, error: errorText(failure), failedSides: [...sides] };
  }
  const pathOf = (side: MeetingSide) => (side === 'local' ? halves.localPath : halves.remotePath);
  const settled = await Promise.allSettled(sides.map((side) => call('transcribe_audio', transcribeArgs(pathOf(side), options))));
  call('delete_temp_audio', { path: halves.localPath }).catch(() => undefined);
  call('delete_temp_audio', { path: halves.remotePath }).catch(() => undefined);

  const heard: Partial<Record<MeetingSide, TranscriptionResult>> = {};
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
  const text = failedSides.length === sides.length ? null : meetingText(heard);
  return error === undefined ? { text, failedSides } : { text, error, failedSides };
}
