import { LoaderCircle } from 'lucide-react';

import { progressView } from './progressLogic';

export interface TranscriptionProgressCardProps {
  done: number;
  total: number;
  isMeeting?: boolean;
  secondsPerPart?: number;
}

export function TranscriptionProgressCard({ done, total, isMeeting = false, secondsPerPart }: TranscriptionProgressCardProps) {
  const view = progressView(done, total, isMeeting, secondsPerPart);
  return (
    <div
      role="status"
      className="flex flex-col gap-2 rounded-xl border border-blue-200 bg-blue-50 px-4 py-3 text-blue-950 dark:border-blue-900 dark:bg-blue-950/40 dark:text-blue-100"
    >
      <div className="flex flex-wrap items-center gap-x-2 gap-y-1 text-sm font-medium">
        <LoaderCircle size={16} className="shrink-0 animate-spin" aria-hidden="true" />
        <span>{view.title}</span>
        {view.secondsLeftText !== null && (
          <span className="font-normal text-blue-800/80 dark:text-blue-200/80">{view.secondsLeftText}</span>
        )}
      </div>
      {view.percent !== null && (
        <div
          role="progressbar"
          aria-label={view.title}
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={view.percent}
          className="h-2 w-full overflow-hidden rounded-full bg-blue-100 dark:bg-blue-900/60"
        >
          <div className="h-full rounded-full bg-blue-600 transition-[width] duration-300 dark:bg-blue-400" style={{ width: `${view.percent}%` }} />
        </div>
      )}
      <p className="text-xs text-blue-900/80 dark:text-blue-200/80">{view.explanation}</p>
    </div>
  );
}
