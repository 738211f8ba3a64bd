import { TriangleAlert, X } from 'lucide-react';

import { OVERLAY_LEVEL } from '../../lib/overlay';

export interface LowBalanceBannerProps {
  visible: boolean;
  onTopUp: () => void;
  onDismiss: () => void;
}

export function LowBalanceBanner({ visible, onTopUp, onDismiss }: LowBalanceBannerProps) {
  if (!visible) return null;
  return (
    <div
      role="alert"
      className="fixed bottom-4 right-4 flex w-full max-w-sm items-start gap-3 rounded-lg border border-amber-300 bg-amber-50 px-4 py-3 text-amber-900 shadow-lg dark:border-amber-700 dark:bg-amber-950 dark:text-amber-100"
      style={{ zIndex: OVERLAY_LEVEL.lowBalanceBanner }}
    >
      <TriangleAlert size={18} aria-hidden="true" className="mt-0.5 shrink-0" />
      <div className="flex min-w-0 flex-1 flex-col items-start gap-2">
        <p className="text-sm">Bijna door je tegoed heen. Tegoed aanvullen?</p>
        <button
          type="button"
          onClick={onTopUp}
          className="rounded-md bg-amber-700 px-3 py-1 text-xs font-semibold text-white hover:bg-amber-800"
        >
          Tegoed kopen
        </button>
      </div>
      <button type="button" aria-label="Sluiten" onClick={onDismiss} className="shrink-0 rounded opacity-70 hover:opacity-100">
        <X size={14} aria-hidden="true" />
      </button>
    </div>
  );
}
