import { useCallback, useEffect, useRef, useState } from 'react';

import type { RecoverableRecording } from '../../lib/commands';
import { errorText } from '../../lib/errorText';
import { logger } from '../../lib/logger';
import type { ShowToast } from '../../components/toasts/toastTypes';
import { findRecoverableRecording, releaseRecoverableRecording } from './api';

export interface Recovery {
  recording: RecoverableRecording | null;
  // The recovered file, until the recorder panel has taken it over.
  heldPath: string | null;
  recover: () => void;
  discard: () => void;
  onHeldRestored: () => void;
}

// The recording an abrupt end left behind: asked for once, then recovered or discarded.
export function useRecovery(showToast: ShowToast): Recovery {
  const [recording, setRecording] = useState<RecoverableRecording | null>(null);
  const [heldPath, setHeldPath] = useState<string | null>(null);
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
    if (recording === null) return;
    setHeldPath(recording.path);
    setRecording(null);
    releaseRecoverableRecording(false).catch((error: unknown) =>
      logger.warn('Could not release the recovered recording', error),
    );
    showToast("Recording restored — press Transcribe when you're ready", 'success');
  }, [recording, showToast]);

  const discard = useCallback(() => {
    setRecording(null);
    releaseRecoverableRecording(true).then(
      () => showToast('Recording discarded', 'success'),
      (error: unknown) => showToast(errorText(error), 'error'),
    );
  }, [showToast]);

  const onHeldRestored = useCallback(() => setHeldPath(null), []);

  return { recording, heldPath, recover, discard, onHeldRestored };
}
