import { call } from '../../lib/commands';
import { saveFileDialog } from '../../lib/ipc';
import { copyDefaultPath, exceptionMessage, keptTrackCopyPath } from './recorderFormats';
import { SAVED_TEXT } from './recorderTexts';
import type { ReadyRecording, RecorderEvent } from './recorderTypes';

export interface CopyAndDiscard {
  saveCopy: () => Promise<void>;
  saveAndDiscard: () => Promise<void>;
}

// Save Copy (the recording, and the meeting tracks kept with it, beside each other) and the
// discard dialog's Save & discard. Whether the dialog is open, and whether its copy runs, is the
// recorder machine's.
export function useCopyAndDiscard(
  recording: ReadyRecording | null,
  dispatch: (event: RecorderEvent) => void,
  onError: (text: string) => void,
  showToast: (text: string, type: 'success') => void,
): CopyAndDiscard {
  // False when the dialog was cancelled.
  const copyRecording = async (): Promise<boolean> => {
    if (recording === null) return false;
    const destPath = await saveFileDialog({ defaultPath: copyDefaultPath(recording.path, Date.now()) });
    if (destPath === null) return false;
    await call('copy_audio_to', { sourcePath: recording.path, destPath });
    for (const track of recording.keptTracks) {
      await call('copy_audio_to', { sourcePath: track.path, destPath: keptTrackCopyPath(destPath, track.side, track.path) });
    }
    return true;
  };

  const saveCopy = async () => {
    try {
      if (await copyRecording()) showToast(SAVED_TEXT, 'success');
    } catch (failure) {
      onError(exceptionMessage(failure, 'Save failed'));
    }
  };

  const saveAndDiscard = async () => {
    dispatch({ type: 'discardSaving', running: true });
    try {
      if (await copyRecording()) {
        dispatch({ type: 'discard', saved: true });
        return;
      }
    } catch (failure) {
      onError(exceptionMessage(failure, 'Save failed'));
    }
    dispatch({ type: 'discardSaving', running: false });
  };

  return { saveCopy, saveAndDiscard };
}
