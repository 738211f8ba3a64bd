import { Mic } from 'lucide-react';

import type { Recoverable } from './recoverable';
import { recordingLengthText, relativeTimeText, waitingText } from './recoveryText';

export interface RecoveryBannerProps {
  recording: Recoverable;
  onRecover: () => void;
  onDiscard: () => void;
}

// Offers the newest recording that survived an abrupt end of the app, and says how many wait.
export function RecoveryBanner({ recording, onRecover, onDiscard }: RecoveryBannerProps) {
  return (
    <section
      aria-label="Recording found from an interrupted session"
      className="flex flex-wrap items-center gap-4 rounded-xl border border-amber-200 bg-amber-50 p-4 text-amber-900 dark:border-amber-700/70 dark:bg-amber-900/30 dark:text-amber-100"
    >
      <Mic size={20} className="shrink-0 text-amber-600 dark:text-amber-300" aria-hidden="true" />
      <div className="min-w-0 flex-1">
        <p className="text-[15px] font-semibold leading-snug">Recording found from an interrupted session</p>
        <p className="mt-0.5 text-[13px] leading-snug text-amber-800 dark:text-amber-200">
          The app closed unexpectedly {relativeTimeText(recording.modifiedEpochMs)}. Your{' '}
          {recordingLengthText(recording.durationSeconds, recording.sizeBytes)} recording was kept safe.
          {recording.waitingCount > 1 && ` ${waitingText(recording.waitingCount)}`}
        </p>
      </div>
      <div className="flex shrink-0 items-center gap-2">
        <button
          type="button"
          onClick={onRecover}
          className="h-10 rounded-lg bg-blue-600 px-4 text-sm font-medium text-white hover:bg-blue-700"
        >
          Recover recording
        </button>
        <button
          type="button"
          onClick={onDiscard}
          className="h-10 rounded-lg px-4 text-sm font-medium text-amber-700 hover:bg-amber-100 dark:text-amber-300 dark:hover:bg-amber-900/50"
        >
          Discard
        </button>
      </div>
    </section>
  );
}
