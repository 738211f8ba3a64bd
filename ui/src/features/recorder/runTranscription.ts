import type { CloudCredential } from '../../lib/commands';
import { CONNECTING_TEXT } from '../cloud';
import { errorText } from '../../lib/errorText';
import {
  MODEL_ONE_VOICE,
  MODEL_SEVERAL_VOICES,
  TRANSCRIPTION_PROVIDER,
  type TranscriptionOptions,
  meetingText,
  transcribeFile,
  transcribeMeeting,
} from '../transcription';
import { sideFailedText } from './recorderTexts';
import type { PartialMeeting, TranscriptionJob } from './recorderTypes';

export type TranscriptKind = 'mic' | 'meeting' | 'upload';

export interface TranscriptionSettings {
  language: string;
  maxFileSizeMb: number;
  credential: CloudCredential | null;
  // Why transcribing waits for the cloud service while there is no credential.
  cloudBlockedReason: string | null;
  ensureCredit: () => boolean | Promise<boolean>;
  // `replacing`: the text an earlier attempt added, which this one takes the place of.
  onTranscriptAppend: (text: string, kind: TranscriptKind, replacing?: string) => void;
  onError: (text: string) => void;
  showToast: (text: string, type: 'success') => void;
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

// Runs one transcription of a recording or an upload: checks the credit and the credential,
// puts the text in the transcript and says how it went. Resolves (never rejects) with the meeting
// side that came back while the other failed, so that the next Transcribe sends only the other
// and merges the two in place of the text this one added.
export async function runTranscription(job: TranscriptionJob, settings: TranscriptionSettings): Promise<PartialMeeting | null> {
  const unchanged = job.kind === 'meeting' ? job.partial : null;
  try {
    if (!(await settings.ensureCredit())) return unchanged;
    const options = optionsFor(settings, job.kind === 'upload' && job.severalVoices ? MODEL_SEVERAL_VOICES : MODEL_ONE_VOICE);
    if (options === null) {
      settings.onError(settings.cloudBlockedReason ?? CONNECTING_TEXT);
      return unchanged;
    }
    const { text, error, failedSides, heard } = await outcomeOf(job, options);
    if (text) {
      if (unchanged === null) settings.onTranscriptAppend(text, APPENDED_AS[job.kind]);
      else settings.onTranscriptAppend(text, APPENDED_AS[job.kind], unchanged.added);
    }
    if (error === undefined) {
      if (text) settings.showToast(DONE_TEXT[job.kind], 'success');
    } else {
      // A meeting side that came back was added above; the note names the side to send again.
      settings.onError(text !== null && failedSides.length === 1 ? sideFailedText(failedSides[0]!, error) : error);
    }
    if (heard === null) return null;
    return heard === unchanged?.heard ? unchanged : { heard, added: text ?? '' };
  } catch (failure) {
    settings.onError(errorText(failure));
    return unchanged;
  }
}
