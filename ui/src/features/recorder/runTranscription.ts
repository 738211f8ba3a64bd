import type { CloudCredential } from '../../lib/commands';
import { errorText } from '../../lib/errorText';
import type { Placed, TranscriptBlock } from '../../lib/transcriptBlocks';
import { CONNECTING_TEXT } from '../cloud';
import {
  MODEL_ONE_VOICE,
  MODEL_SEVERAL_VOICES,
  TRANSCRIPTION_PROVIDER,
  type TranscriptionOptions,
  meetingText,
  transcribeFile,
  transcribeMeeting,
} from '../transcription';
import { EDITED_KEPT_TEXT, sideFailedAgainText, sideFailedText } from './recorderTexts';
import type { MeetingRetry, TranscriptionJob } from './recorderTypes';

export type TranscriptKind = 'mic' | 'meeting' | 'upload';

export interface TranscriptionSettings {
  language: string;
  maxFileSizeMb: number;
  credential: CloudCredential | null;
  // Why transcribing waits for the cloud service while there is no credential.
  cloudBlockedReason: string | null;
  // `replacing`: the block an earlier attempt added, which this result completes.
  onTranscriptAppend: (text: string, kind: TranscriptKind, replacing?: TranscriptBlock) => Placed;
  onError: (text: string) => void;
  showToast: (text: string, type: 'success' | 'info') => void;
}

const DONE_TEXT: Record<TranscriptionJob['kind'], string> = {
  mic: 'Transcription complete',
  otherSide: 'Meeting transcription complete',
  meeting: 'Meeting transcription complete',
  upload: 'Upload transcribed',
};
const APPENDED_AS: Record<TranscriptionJob['kind'], TranscriptKind> = {
  mic: 'mic',
  otherSide: 'meeting',
  meeting: 'meeting',
  upload: 'upload',
};

function optionsFor(settings: TranscriptionSettings, model: string): TranscriptionOptions | null {
  const { credential, language, maxFileSizeMb } = settings;
  if (credential === null) return null;
  return {
    provider: TRANSCRIPTION_PROVIDER,
    model,
    apiKey: credential.apiKey,
    endpoint: credential.endpoint,
    maxFileSizeMb,
    ...(language !== '' && { language }),
  };
}

async function outcomeOf(job: TranscriptionJob, options: TranscriptionOptions) {
  switch (job.kind) {
    case 'meeting':
      return transcribeMeeting(job.path, options, job.partial?.heard ?? null);
    case 'otherSide':
      return { ...(await transcribeFile(job.path, options, (result) => meetingText({ remote: result }))), failedSides: [], heard: null };
    default:
      return { ...(await transcribeFile(job.path, options)), failedSides: [], heard: null };
  }
}

// Runs one transcription of a recording or an upload, once its credit was checked: checks the
// credential, puts the text in the transcript and says how it went, in one message. Resolves
// (never rejects) with what a meeting's transcription left to send: the side that came back while
// the other failed is kept, so that the next Transcribe sends only the other and completes the
// block this one added; 'unchanged' when nothing was sent.
export async function runTranscription(job: TranscriptionJob, settings: TranscriptionSettings): Promise<MeetingRetry | 'unchanged'> {
  const partial = job.kind === 'meeting' ? job.partial : null;
  try {
    const options = optionsFor(settings, job.kind === 'upload' && job.severalVoices ? MODEL_SEVERAL_VOICES : MODEL_ONE_VOICE);
    if (options === null) {
      settings.onError(settings.cloudBlockedReason ?? CONNECTING_TEXT);
      return 'unchanged';
    }
    const { text, error, failedSides, heard } = await outcomeOf(job, options);
    const kind = APPENDED_AS[job.kind];
    const replacing = partial?.block ?? null;
    let placed: Placed | null = null;
    if (text) placed = replacing === null ? settings.onTranscriptAppend(text, kind) : settings.onTranscriptAppend(text, kind, replacing);
    if (error === undefined) {
      if (placed?.placement === 'addedBelow') settings.showToast(EDITED_KEPT_TEXT, 'info');
      else if (placed !== null) settings.showToast(DONE_TEXT[job.kind], 'success');
      return null;
    }
    if (job.kind !== 'meeting') {
      settings.onError(error);
      return null;
    }
    const [failed] = failedSides;
    if (partial !== null && failed !== undefined) {
      // The one side sent again failed again: the transcript keeps what the other side added.
      settings.onError(sideFailedAgainText(failed));
      return { left: 'one', partial };
    }
    if (failedSides.length !== 1 || heard === null || failed === undefined) {
      settings.onError(error);
      return { left: 'both' };
    }
    // The side that came back was added above; the message names the side to send again.
    settings.onError(text !== null ? sideFailedText(failed, error) : error);
    return { left: 'one', partial: { heard, block: placed?.block ?? null } };
  } catch (failure) {
    settings.onError(errorText(failure));
    return 'unchanged';
  }
}
