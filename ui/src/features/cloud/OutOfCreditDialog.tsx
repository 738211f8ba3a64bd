import { Ban } from 'lucide-react';

import { Dialog } from '../../components/Dialog';
import { OVERLAY_LEVEL } from '../../lib/overlay';
import type { TopUpStatus } from './cloudAccountLogic';
import { DIALOG_BUTTON_CLASSES, StopWaitingButton } from './TopUpDialog';
import { TopUpPackGrid } from './TopUpPackGrid';

export interface OutOfCreditDialogProps {
  open: boolean;
  packs: readonly number[];
  status: TopUpStatus;
  error: string | null;
  onPick: (pack: number) => void;
  onCancel: () => void;
  onStopWaiting: () => void;
}

// Shown instead of an action that would spend credit the account no longer has; only a payment,
// "Annuleren", or "Stop waiting" (and Escape) while a payment is awaited closes it.
export function OutOfCreditDialog({ open, packs, status, error, onPick, onCancel, onStopWaiting }: OutOfCreditDialogProps) {
  const isWaiting = status === 'waiting';
  return (
    <Dialog
      isOpen={open}
      onClose={isWaiting ? onStopWaiting : undefined}
      closeOnEscape={isWaiting}
      title={
        <span className="flex items-center gap-3">
          <span className="inline-flex h-9 w-9 items-center justify-center rounded-lg bg-red-100 text-red-600 dark:bg-red-950 dark:text-red-400">
            <Ban size={20} aria-hidden="true" />
          </span>
          Je tegoed is op
        </span>
      }
      level={OVERLAY_LEVEL.outOfCreditDialog}
      shadeClassName="bg-black/60"
      className="max-w-md"
      footer={
        isWaiting ? (
          <StopWaitingButton onClick={onStopWaiting} />
        ) : (
          <button type="button" onClick={onCancel} className={DIALOG_BUTTON_CLASSES}>
            Annuleren
          </button>
        )
      }
    >
      <p className="-mt-1 mb-2 pl-12 text-sm text-slate-500 dark:text-slate-400">Vul aan om verder te werken.</p>
      <TopUpPackGrid packs={packs} status={status} error={error} onPick={onPick} />
    </Dialog>
  );
}
