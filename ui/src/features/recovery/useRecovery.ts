import { useCallback, useEffect, useRef, useState } from 'react';

import type { RecoverableRecording } from '../../lib/commands';
import { errorText } from '../../lib/errorText';
import { logger } from '../../lib/logger';
import type { ShowToast } from '../../components/toasts/toastTypes';
import { findRecoverableRecording, releaseRecoverableRecording } from './api';

export interface Recovery {
  recording: RecoverableRecording | null;
  // The recording being handed to the recorder panel, until the panel has answered.
  held: RecoverableRecording | null;
  recover: () => void;
  discard: () => void;
  // The panel's answer: it took the recording over, or it is busy with another one.
  onHeldRestored: (accepted: boolean) => void;
}

export const RESTORED_TEXT = "Recording restored — press Transcribe when you're ready";
export const RECORDER_BUSY_TEXT = 'Finish or discard the current recording first, then recover this one.';

// The recording an abrupt end left behind: asked for once, then recovered or discarded. It is
// released only once the recorder has taken it over, so a recorder that is busy with another
// recording loses neither: the banner simply stays.
export function useRecovery(showToast: ShowToast): Recovery {
  const [recording, setRecording] = useState<RecoverableRecording | null>(null);
  const [held, setHeld] = useState<RecoverableRecording | null>(null);
  const checked = useRef(false);

  useEffect(() => {
    if (checked.current) return;
    checked.current = true;
    findRecoverableRecording().then(
      (found) => setRecording(found),
      (error: unknown) => logger.warn('Could not look for a recording to recover', error),
    );
  }, []);

  const recover = useCallback(() => {
    if (recording === null || held !== null) return;
    setHeld(recording);
    setRecording(null);
  }, [recording, held]);

  const onHeldRestored = useCallback(
    (accepted: boolean) => {
      const handed = held;
      setHeld(null);
      if (handed === null) return;
      if (!accepted) {
        setRecording(handed);
        showToast(RECORDER_BUSY_TEXT, 'warning');
        return;
      }
      releaseRecoverableRecording(false).catch((error: unknown) =>
        logger.warn('Could not release the recovered recording', error),
      );
      showToast(RESTORED_TEXT, 'success');
    },
    [held, showToast],
  );

  const discard = useCallback(() => {
    setRecording(null);
    releaseRecoverableRecording(true).then(
      () => showToast('Recording discarded', 'success'),
      (error: unknown) => showToast(errorText(error), 'error'),
    );
  }, [showToast]);

  return { recording, held, recover, discard, onHeldRestored };
}
