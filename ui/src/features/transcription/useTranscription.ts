import { useCallback, useState } from 'react';

import { call } from '../../lib/commands';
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

export interface Transcription {
  isTranscribing: boolean;
  transcribeFile: (path: string, options: TranscriptionOptions) => Promise<TranscriptionOutcome>;
  transcribeMeeting: (mixedPath: string, options: TranscriptionOptions) => Promise<TranscriptionOutcome>;
}

// Transcribes through the native side; every failure comes back as a display text, never thrown.
export function useTranscription(): Transcription {
  const [isTranscribing, setIsTranscribing] = useState(false);

  const transcribeFile = useCallback(async (path: string, options: TranscriptionOptions) => {
    if (!options.apiKey) return { text: null, error: missingKeyText(options.provider) };
    if (!isSupportedAudioPath(path)) return { text: null, error: unsupportedFormatText(path) };
    setIsTranscribing(true);
    try {
      const result = await call('transcribe_audio', transcribeArgs(path, options));
      return { text: formatSpeakerTranscript(result) };
    } catch (failure) {
      logger.error('Transcription failed:', failure);
      return { text: null, error: errorText(failure) };
    } finally {
      setIsTranscribing(false);
    }
  }, []);

  const transcribeMeeting = useCallback(async (mixedPath: string, options: TranscriptionOptions) => {
    if (!options.apiKey) return { text: null, error: missingKeyText(options.provider) };
    setIsTranscribing(true);
    try {
      const { localPath, remotePath } = await call('split_meeting_audio', { mixedPath });
      try {
        // Both sides at once; the first failure ends the wait.
        const [local, remote] = await Promise.all([
          call('transcribe_audio', transcribeArgs(localPath, options)),
          call('transcribe_audio', transcribeArgs(remotePath, options)),
        ]);
        return { text: formatSpeakerTranscript(mergeMeetingTranscripts(local, remote)) };
      } finally {
        call('delete_temp_audio', { path: localPath }).catch(() => undefined);
        call('delete_temp_audio', { path: remotePath }).catch(() => undefined);
      }
    } catch (failure) {
      logger.error('Meeting transcription failed:', failure);
      return { text: null, error: errorText(failure) };
    } finally {
      setIsTranscribing(false);
    }
  }, []);

  return { isTranscribing, transcribeFile, transcribeMeeting };
}
