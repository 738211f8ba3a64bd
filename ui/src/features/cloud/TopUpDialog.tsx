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
  onStopWaiting: () => void;
}

export const DIALOG_BUTTON_CLASSES =
  'rounded-lg bg-slate-100 px-4 py-2 text-sm font-medium text-slate-800 hover:bg-slate-200 ' +
  'dark:bg-slate-800 dark:text-slate-100 dark:hover:bg-slate-700';

// The footer's one way out while a payment is awaited: the wait ends and the dialog closes.
export function StopWaitingButton({ onClick }: { onClick: () => void }) {
  return (
    <button type="button" onClick={onClick} className={DIALOG_BUTTON_CLASSES}>
      Stop waiting
    </button>
  );
}

// Buying credit from the balance menu or the banner. While a payment is awaited, only "Stop
// waiting" (or Escape) closes it.
export function TopUpDialog({ open, packs, status, error, onPick, onClose, onStopWaiting }: TopUpDialogProps) {
  const canClose = status !== 'waiting';
  return (
    <Dialog
      isOpen={open}
      title="Tegoed kopen"
      onClose={canClose ? onClose : onStopWaiting}
      closeOnEscape={!canClose}
      closeOnShade={canClose}
      closeButton={canClose}
      closeLabel="Sluiten"
      level={OVERLAY_LEVEL.topUpDialog}
      className="max-w-md"
      footer={
        canClose ? (
          <button type="button" onClick={onClose} className={DIALOG_BUTTON_CLASSES}>
            {status === 'success' ? 'Klaar' : 'Sluiten'}
          </button>
        ) : (
          <StopWaitingButton onClick={onStopWaiting} />
        )
      }
    >
      <TopUpPackGrid packs={packs} status={status} error={error} onPick={onPick} />
    </Dialog>
  );
}
