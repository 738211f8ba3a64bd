import { LoaderCircle, WandSparkles } from 'lucide-react';

import { BusyButton } from '../../components/BusyButton';
import { joinClassNames } from '../../lib/joinClassNames';
import { CHECKING_CREDIT } from '../cloud';

// What the bar needs of a summary style.
export interface StyleChoice {
  id: string;
  name: string;
}

export interface StyleBarProps {
  styles: readonly StyleChoice[];
  activeStyleId: string;
  onSelectStyle: (id: string) => void;
  onEditStyles: () => void;
  onSummarize: () => void;
  isSummarizing: boolean;
  // Summarize was pressed and waits for the credit check that comes before the request.
  isCheckingCredit?: boolean;
  isTranscriptEmpty: boolean;
  isConnecting: boolean;
  // Why Summarize waits for the cloud service, shown as its tooltip while it does.
  cloudBlockedReason?: string | null;
}

export function StyleBar({
  styles,
  activeStyleId,
  onSelectStyle,
  onEditStyles,
  onSummarize,
  isSummarizing,
  isCheckingCredit = false,
  isTranscriptEmpty,
  isConnecting,
  cloudBlockedReason = null,
}: StyleBarProps) {
  const isBusy = isSummarizing || isCheckingCredit;
  return (
    <div className="flex flex-col gap-3">
      <div className="flex flex-wrap items-center gap-2">
        {styles.map((style, index) => {
          const isActive = style.id === activeStyleId;
          return (
            <button
              // A loaded or imported document may hold two styles with one id.
              key={`${index}:${style.id}`}
              type="button"
              aria-pressed={isActive}
              onClick={() => onSelectStyle(style.id)}
              className={joinClassNames(
                'rounded-full border px-3 py-1.5 text-sm font-medium transition-colors',
                isActive
                  ? 'border-blue-600 bg-blue-600 text-white'
                  : 'border-slate-300 bg-white text-slate-700 hover:bg-slate-100 dark:border-slate-600 dark:bg-slate-800 dark:text-slate-200 dark:hover:bg-slate-700',
              )}
            >
              {style.name}
            </button>
          );
        })}
        <button
          type="button"
          onClick={onEditStyles}
          className="px-1 text-sm font-medium text-blue-600 underline-offset-2 hover:underline dark:text-blue-400"
        >
          Edit styles…
        </button>
      </div>
      <BusyButton
        busy={isBusy}
        onClick={onSummarize}
        disabled={!isBusy && (isTranscriptEmpty || isConnecting)}
        aria-busy={isBusy}
        title={isConnecting && !isBusy ? (cloudBlockedReason ?? undefined) : undefined}
        className={joinClassNames(
          'inline-flex h-12 w-full items-center justify-center gap-2 rounded-lg bg-blue-600 text-base font-semibold text-white',
          'hover:bg-blue-700 disabled:cursor-not-allowed disabled:bg-slate-300 disabled:text-slate-600',
          'dark:disabled:bg-slate-700 dark:disabled:text-slate-200',
          'aria-disabled:cursor-not-allowed aria-disabled:bg-slate-300 aria-disabled:text-slate-600',
          'dark:aria-disabled:bg-slate-700 dark:aria-disabled:text-slate-200',
        )}
      >
        {isCheckingCredit ? (
          <LoaderCircle size={20} aria-hidden="true" className="animate-spin" />
        ) : (
          <WandSparkles size={20} aria-hidden="true" />
        )}
        {isCheckingCredit ? CHECKING_CREDIT : isSummarizing ? 'Summarizing…' : 'Summarize'}
      </BusyButton>
    </div>
  );
}
