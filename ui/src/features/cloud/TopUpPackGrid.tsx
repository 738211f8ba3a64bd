import { CircleAlert, CircleCheck, LoaderCircle } from 'lucide-react';

import type { TopUpStatus } from './cloudAccountLogic';
import { formatEuro } from './formatEuro';

export interface TopUpPackGridProps {
  packs: readonly number[];
  status: TopUpStatus;
  error: string | null;
  onPick: (pack: number) => void;
}

export function TopUpPackGrid({ packs, status, error, onPick }: TopUpPackGridProps) {
  if (status === 'waiting') {
    return (
      <div className="flex flex-col items-center gap-2 py-6 text-center">
        <LoaderCircle size={32} aria-hidden="true" className="animate-spin text-blue-600 dark:text-blue-400" />
        <p className="font-medium">Wacht op betaling…</p>
        <p className="text-sm text-slate-500 dark:text-slate-400">
          Rond de betaling af in je browser. Dit venster werkt het tegoed automatisch bij.
        </p>
      </div>
    );
  }
  if (status === 'success') {
    return (
      <div className="flex flex-col items-center gap-2 py-6 text-center">
        <CircleCheck size={32} aria-hidden="true" className="text-emerald-600 dark:text-emerald-400" />
        <p className="font-medium">Tegoed bijgewerkt</p>
        <p className="text-sm">Je betaling is verwerkt. Je kunt verder werken.</p>
      </div>
    );
  }
  return (
    <div className="flex flex-col gap-3 py-2">
      {status === 'error' && error && (
        <div
          role="alert"
          className="flex items-start gap-2 rounded-lg border border-red-200 bg-red-50 px-3 py-2 text-sm text-red-700 dark:border-red-800 dark:bg-red-950 dark:text-red-300"
        >
          <CircleAlert size={16} aria-hidden="true" className="mt-0.5 shrink-0" />
          <span>{error}</span>
        </div>
      )}
      <div className="grid grid-cols-4 gap-2">
        {packs.map((pack) => (
          <button
            key={pack}
            type="button"
            onClick={() => onPick(pack)}
            className="flex flex-col items-center rounded-lg border border-slate-200 px-1 py-3 hover:border-blue-500 hover:bg-blue-50 dark:border-slate-700 dark:hover:border-blue-400 dark:hover:bg-slate-800"
          >
            <span className="whitespace-nowrap text-base font-bold tabular-nums">{formatEuro(pack)}</span>
            <span className="text-[11px] text-slate-600 dark:text-slate-400">eenmalig</span>
          </button>
        ))}
      </div>
      <p className="text-center text-xs text-slate-500 dark:text-slate-400">
        Betaling verloopt veilig via Stripe in je browser.
      </p>
    </div>
  );
}
