import { X } from 'lucide-react';

import { Dialog } from '../../components/Dialog';
import { OVERLAY_LEVEL } from '../../lib/overlay';
import type { TopUpStatus } from './cloudAccountLogic';
import { TopUpPackGrid } from './TopUpPackGrid';

export interface TopUpDialogProps {
  open: boolean;
  packs: readonly number[];
  status: TopUpStatus;
  error: string | null;
  onPick: (pack: number) => void;
  onClose: () => void;
}

export const DIALOG_BUTTON_CLASSES =
  'rounded-lg bg-slate-100 px-4 py-2 text-sm font-medium text-slate-800 hover:bg-slate-200 ' +
  'dark:bg-slate-800 dark:text-slate-100 dark:hover:bg-slate-700';

export const HEADER_CLOSE_CLASSES =
  'absolute right-4 top-4 rounded-md p-1.5 text-slate-500 hover:bg-slate-100 hover:text-slate-900 ' +
  'dark:text-slate-400 dark:hover:bg-slate-800 dark:hover:text-white';

// Buying credit from the balance menu or the banner. It cannot be closed while a payment is
// awaited.
export function TopUpDialog({ open, packs, status, error, onPick, onClose }: TopUpDialogProps) {
  const canClose = status !== 'waiting';
  return (
    <Dialog
      isOpen={open}
      title="Tegoed kopen"
      onClose={canClose ? onClose : undefined}
      closeOnShade={canClose}
      level={OVERLAY_LEVEL.topUpDialog}
      className="relative max-w-md"
      footer={
        canClose ? (
          <button type="button" onClick={onClose} className={DIALOG_BUTTON_CLASSES}>
            {status === 'success' ? 'Klaar' : 'Sluiten'}
          </button>
        ) : undefined
      }
    >
      {canClose && (
        <button type="button" aria-label="Sluiten" onClick={onClose} className={HEADER_CLOSE_CLASSES}>
          <X size={18} aria-hidden="true" />
        </button>
      )}
      <TopUpPackGrid packs={packs} status={status} error={error} onPick={onPick} />
    </Dialog>
  );
}
