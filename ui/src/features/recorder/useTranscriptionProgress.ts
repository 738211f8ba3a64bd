import { useRef, useState } from 'react';

import type { TranscriptionProgress } from '../../lib/commands';
import { useNativeEvent } from '../../lib/useNativeEvent';
import { NO_PROGRESS, trackProgress } from '../transcription';

export interface ProgressSoFar {
  progress: TranscriptionProgress;
  secondsPerPart: number | undefined;
}

// The parts of a long file as the native side reports them, and the seconds one part takes so
// far; back to none once no transcription runs.
export function useTranscriptionProgress(active: boolean): ProgressSoFar {
  const [progress, setProgress] = useState<TranscriptionProgress>(NO_PROGRESS);
  const [secondsPerPart, setSecondsPerPart] = useState<number | undefined>(undefined);
  const firstProgressAtMs = useRef(0);

  useNativeEvent('transcription-progress', (event) => {
    const next = trackProgress({ progress, firstProgressAtMs: firstProgressAtMs.current, secondsPerPart }, event, Date.now());
    firstProgressAtMs.current = next.firstProgressAtMs;
    setProgress(next.progress);
    setSecondsPerPart(next.secondsPerPart);
  });
  // Settled while rendering, as the transcription ends: an effect would first paint the old parts.
  const [wasActive, setWasActive] = useState(active);
  if (active !== wasActive) {
    setWasActive(active);
    if (!active) {
      setProgress(NO_PROGRESS);
      setSecondsPerPart(undefined);
    }
  }

  return { progress, secondsPerPart };
}
