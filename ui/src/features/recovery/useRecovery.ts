import { useCallback, useEffect, useRef, useState } from 'react';

import { errorText } from '../../lib/errorText';
import { logger } from '../../lib/logger';
import type { ShowToast } from '../../components/toasts/toastTypes';
import { findRecoverableRecording, releaseRecoverableRecording } from './api';
import type { Recoverable } from './recoverable';

export interface Recovery {
  // The newest recording that waits for a decision, offered in the banner.
  recording: Recoverable | null;
  // The recording being handed to the recorder panel, until the panel has answered.
  held: Recoverable | null;
  recover: () => void;
  discard: () => void;
  // The panel's answer: it took the recording over, or it is busy with another one.
  onHeldRestored: (accepted: boolean) => void;
}

export const RESTORED_TEXT = "Recording restored — press Transcribe when you're ready";
export const RECORDER_BUSY_TEXT = 'Finish or discard the current recording first, then recover this one.';

// The recordings abrupt ends left behind, offered one at a time, newest first: each is recovered
// or discarded, and then the next one is asked for. A recording is released only once the
// recorder has taken it over, so a recorder busy with another recording loses neither: the
// banner simply stays.
export function useRecovery(showToast: ShowToast): Recovery {
  const [recording, setRecording] = useState<Recoverable | null>(null);
  const [held, setHeld] = useState<Recoverable | null>(null);
  const checked = useRef(false);

  const offerNext = useCallback(() => {
    findRecoverableRecording().then(setRecording, (error: unknown) =>
      logger.warn('Could not look for a recording to recover', error),
    );
  }, []);

  useEffect(() => {
    if (checked.current) return;
    checked.current = true;
    offerNext();
  }, [offerNext]);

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
      showToast(RESTORED_TEXT, 'success');
      // Asked for only after a release that went through, or the same recording would come back.
      releaseRecoverableRecording(false).then(offerNext, (error: unknown) =>
        logger.warn('Could not release the recovered recording', error),
      );
    },
    [held, showToast, offerNext],
  );

  const discard = useCallback(() => {
    setRecording(null);
    releaseRecoverableRecording(true).then(
      () => {
        showToast('Recording discarded', 'success');
        offerNext();
      },
      (error: unknown) => showToast(errorText(error), 'error'),
    );
  }, [showToast, offerNext]);

  return { recording, held, recover, discard, onHeldRestored };
}
