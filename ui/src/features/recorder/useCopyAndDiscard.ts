import { useState } from 'react';

import { call } from '../../lib/commands';
import { saveFileDialog } from '../../lib/ipc';
import { copyDefaultPath, exceptionMessage, keptTrackCopyPath } from './recorderFormats';
import type { ReadyRecording, RecorderEvent } from './recorderTypes';

export interface CopyAndDiscard {
  saveCopy: () => Promise<void>;
  discardDialogOpen: boolean;
  discardSaving: boolean;
  openDiscardDialog: () => void;
  closeDiscardDialog: () => void;
  discard: () => void;
  saveAndDiscard: () => Promise<void>;
}

// Save Copy (the recording, and the meeting tracks kept with it, beside each other) and the
// discard dialog with its Save & discard.
export function useCopyAndDiscard(
  recording: ReadyRecording | null,
  dispatch: (event: RecorderEvent) => void,
  onError: (text: string) => void,
  showToast: (text: string, type: 'success') => void,
): CopyAndDiscard {
  const [discardDialogOpen, setDiscardDialogOpen] = useState(false);
  const [discardSaving, setDiscardSaving] = useState(false);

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
      if (await copyRecording()) showToast('Recording saved', 'success');
    } catch (failure) {
      onError(exceptionMessage(failure, 'Save failed'));
    }
  };

  const discard = () => {
    dispatch({ type: 'discard', saved: false });
    setDiscardDialogOpen(false);
  };

  const saveAndDiscard = async () => {
    setDiscardSaving(true);
    try {
      if (await copyRecording()) {
        dispatch({ type: 'discard', saved: true });
        setDiscardDialogOpen(false);
      }
    } catch (failure) {
      onError(exceptionMessage(failure, 'Save failed'));
    }
    setDiscardSaving(false);
  };

  return {
    saveCopy,
    discardDialogOpen,
    discardSaving,
    openDiscardDialog: () => setDiscardDialogOpen(true),
    closeDiscardDialog: () => setDiscardDialogOpen(false),
    discard,
    saveAndDiscard,
  };
}
