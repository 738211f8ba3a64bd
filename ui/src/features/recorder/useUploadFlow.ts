import { openFileDialog } from '../../lib/ipc';
import { SUPPORTED_AUDIO_EXTENSIONS } from '../transcription';
import { exceptionMessage } from './recorderFormats';
import type { RecorderEvent, RecorderState } from './recorderTypes';

export interface UploadFlow {
  chooseUpload: () => Promise<void>;
  acceptDroppedFile: (path: string) => void;
  voiceDialogOpen: boolean;
  answerVoices: (several: boolean) => void;
  cancelVoices: () => void;
}

// A chosen or dropped file: the voice-count question and the upload's transcription are states
// of the recorder's machine, so an upload never runs beside a recording or another transcription.
export function useUploadFlow(state: RecorderState, dispatch: (event: RecorderEvent) => void, onError: (text: string) => void): UploadFlow {
  const chooseUpload = async () => {
    try {
      const chosen = await openFileDialog({
        multiple: false,
        filters: [{ name: 'Audio', extensions: [...SUPPORTED_AUDIO_EXTENSIONS] }],
      });
      const path = Array.isArray(chosen) ? (chosen[0] ?? null) : chosen;
      if (path !== null) dispatch({ type: 'upload', path });
    } catch (failure) {
      onError(exceptionMessage(failure, 'Upload failed'));
    }
  };

  return {
    chooseUpload,
    acceptDroppedFile: (path) => dispatch({ type: 'upload', path }),
    voiceDialogOpen: state.status === 'askingVoices',
    answerVoices: (several) => dispatch({ type: 'voices', several }),
    cancelVoices: () => dispatch({ type: 'voicesCancelled' }),
  };
}
