// What the progress card shows for a transcription cut into parts, and the panel's running
// estimate of the seconds one part takes.
import type { TranscriptionProgress } from '../../lib/commands';

export interface ProgressView {
  title: string;
  // Only for more than one part.
  percent: number | null;
  secondsLeftText: string | null;
  explanation: string;
}

export function progressView(done: number, total: number, isMeeting: boolean, secondsPerPart?: number): ProgressView {
  const multiPart = total > 1;
  const percent = multiPart ? Math.max(8, Math.round((done / total) * 100)) : null;
  const secondsLeft =
    multiPart && secondsPerPart !== undefined && secondsPerPart !== 0
      ? Math.round((total - done) * secondsPerPart)
      : null;
  return {
    title: multiPart ? `Transcribing part ${Math.min(done + 1, total)} of ${total}…` : 'Transcribing your recording…',
    percent,
    secondsLeftText: secondsLeft !== null && secondsLeft > 0 ? `about ${secondsLeft} seconds left` : null,
    explanation: isMeeting
      ? 'Transcribing your side and the other side, then merging with speaker labels.'
      : multiPart
        ? `Long recording — split into ${total} parts and transcribed one after another. Nothing is lost if a part fails.`
        : 'This can take a moment for a long recording.',
  };
}

// The busy overlay's line for a transcription in parts, so the progress stays in sight above the
// blur; null for one part.
export function overlayProgressText(done: number, total: number, secondsPerPart?: number): string | null {
  if (total <= 1) return null;
  const { secondsLeftText } = progressView(done, total, false, secondsPerPart);
  const part = `Part ${Math.min(done + 1, total)} of ${total}`;
  return secondsLeftText === null ? part : `${part} — ${secondsLeftText}`;
}

export interface ProgressTracking {
  progress: TranscriptionProgress;
  firstProgressAtMs: number;
  secondsPerPart: number | undefined;
}

export const NO_PROGRESS: TranscriptionProgress = { done: 0, total: 0 };

// One "transcription-progress" event: the first part's event starts the clock, later ones give
// the average so far.
export function trackProgress(state: ProgressTracking, event: TranscriptionProgress, nowMs: number): ProgressTracking {
  if (event.done === 0) return { ...state, progress: event, firstProgressAtMs: nowMs };
  const secondsPerPart =
    state.firstProgressAtMs !== 0 ? (nowMs - state.firstProgressAtMs) / 1000 / event.done : state.secondsPerPart;
  return { ...state, progress: event, secondsPerPart };
}
