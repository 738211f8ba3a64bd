// What the recorder says: reports, toasts and the ready view's notes.
import { errorText } from '../../lib/errorText';
export { DISCARDED_TEXT } from '../../lib/recordingTexts';
import { otherSideOf } from '../transcription';
import type { MeetingSide, MissingPart, ReadyRecording } from './recorderTypes';

export const FINISHING_TEXT = 'Finishing the meeting…';
export const BUSY_TOOLTIP = 'Transcribing… please wait';
// The same words as Summarize's while the service is asked for the credit.
export { CHECKING_CREDIT as CHECKING_CREDIT_TEXT } from '../cloud';
export const CHECKING_CREDIT_TOOLTIP = 'Checking your credit… please wait';
export const ALREADY_TRANSCRIBING_TEXT = 'Already transcribing — please wait';
export const STOP_FIRST_TEXT = 'Stop the current recording first';
export const SAVED_AND_DISCARDED_TEXT = 'Recording saved and discarded';
export const SAVED_TEXT = 'Recording saved';
export const discardFailedText = (error: string) =>
  `The recording was not discarded: ${error}. It is still ready — discard it again, or keep it.`;

export const SILENT_TRACK_TEXT =
  "The other participant's audio is silent — check that the meeting is playing through this computer's default output device (Linux captures whatever that device plays)";

export const captureStartFailedText = (failure: unknown) =>
  `Could not start system-audio capture: ${errorText(failure)}`;
export const systemTrackLostText = (failure: unknown) =>
  `The system-audio track was lost (${errorText(failure)}). Kept your microphone recording.`;
// The capture's stop failed in a meeting whose microphone got nothing: what the capture left is
// all there is, kept as the recording.
export const unfinishedTrackOnlyText = (failure: unknown) =>
  `The system-audio track did not end cleanly (${errorText(failure)}) and may be cut short. The microphone delivered no audio, so that track is kept as the recording.`;
export const recordingFileFailedText = (failure: unknown) =>
  `Could not create the recording file: ${errorText(failure)}`;
export const mixFailedText = (failure: unknown) =>
  `Could not merge the meeting tracks (${errorText(failure)}). Your own microphone audio was kept.`;

export const MIC_ENDED_TEXT = 'The microphone stopped. The recording so far is kept.';
export const MIC_ENDED_MEETING_TEXT = 'The microphone stopped. The meeting was finished with what was captured.';
export const NOTHING_RECORDED_TEXT = 'Nothing was recorded: the microphone delivered no audio.';
export const ONLY_OTHER_SIDE_TEXT =
  "The microphone delivered no audio. The other participant's track is kept as the recording.";
export const writeFailedText = (error: string) =>
  `Could not write the recording to disk (${error}). What was recorded until then is kept.`;
export const writeFailedNothingKeptText = (error: string) =>
  `Could not write the recording to disk (${error}). Nothing was recorded.`;

const SIDE_NAME: Record<MeetingSide, string> = { local: 'your side', remote: "the other participant's side" };
const capitalised = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);

// One side of a meeting was transcribed and added, the other failed.
export function sideFailedText(failed: MeetingSide, error: string): string {
  return `Only ${SIDE_NAME[otherSideOf(failed)]} was transcribed: ${SIDE_NAME[failed]} failed (${error}). Press Transcribe to send that side again.`;
}

// The side sent again failed again; what the service said goes to the log, not to the user.
export const sideFailedAgainText = (failed: MeetingSide) =>
  `${capitalised(SIDE_NAME[failed])} failed again. Your transcript is unchanged; press Transcribe to try that side again.`;

export const BOTH_SIDES_FAILED_TEXT = 'Neither side of the meeting was transcribed. Press Transcribe to try again.';

export const EDITED_KEPT_TEXT = 'Your edited text was kept; the full meeting was added below';

const PART_TEXT: Record<Exclude<MissingPart['part'], 'mixShort'>, string> = {
  writeFailed: 'the recording stopped at a disk error',
  systemTrackLost: "the other participant's side was lost",
  systemTrackUnfinished: "the other participant's track did not end cleanly and may be cut short",
  mixFailed: 'the two sides could not be merged',
  noMicAudio: 'your microphone recorded nothing',
  mixUnmeasured: "the merged meeting's length is unknown, so it may lack part of what was recorded",
};

const partText = (missing: MissingPart) =>
  missing.part === 'mixShort'
    ? `the merged meeting lacks ${Math.round(missing.shortMs / 1000)} s of what was recorded`
    : PART_TEXT[missing.part];

// What the next Transcribe sends of a recording that is not all there.
function sentText(recording: ReadyRecording): string {
  const parts = new Set(recording.missing.map((missing) => missing.part));
  switch (recording.kind) {
    case 'otherSide':
      return "the other participant's side only";
    case 'meeting':
      if (parts.has('mixShort')) return 'the shortened meeting';
      return parts.has('mixUnmeasured') ? 'the merged meeting' : 'what was kept of the meeting';
    case 'mic': {
      const ownSideOnly = parts.has('systemTrackLost') || parts.has('systemTrackUnfinished') || parts.has('mixFailed');
      if (!ownSideOnly) return 'what was kept';
      return parts.has('writeFailed') ? 'what was kept of your side only' : 'your side only';
    }
  }
}

function keptText(recording: ReadyRecording): string | null {
  if (recording.keptTracks.length === 0) return null;
  return recording.keptTracks.length === 1
    ? "The other participant's track is kept: Save Copy writes it beside yours."
    : 'Both tracks are kept: Save Copy writes them beside it.';
}

// What the ready view says about a recording that is not all there: every part that is missing,
// what Transcribe sends, and the tracks kept with it. A recording that is not all there is
// transcribed only when the user presses Transcribe.
export function missingNote(recording: ReadyRecording): string | null {
  if (recording.missing.length === 0) return null;
  const parts = recording.missing.map(partText).join('; ');
  const kept = keptText(recording);
  return `Incomplete: ${parts}. Transcribe sends ${sentText(recording)}.${kept === null ? '' : ` ${kept}`}`;
}

export const sideLeftText = (side: MeetingSide) => `${capitalised(SIDE_NAME[side])} is still to be transcribed.`;
