import { useEffect, useEffectEvent } from 'react';

// Which overlay covers which: a higher level lies above a lower one.
export const OVERLAY_LEVEL = {
  toastStack: 200,
  outOfCreditDialog: 160,
  topUpDialog: 150,
  lowBalanceBanner: 140,
  dialog: 100,
  discardRecordingDialog: 100,
  voiceCountDialog: 50,
  dropZone: 50,
  balanceMenu: 50,
} as const;

// Calls `onEscape` when Escape is pressed anywhere in the document, only while `isActive`.
// The latest `onEscape` is used without listening anew.
export function useEscapeKey(isActive: boolean, onEscape: () => void): void {
  const escape = useEffectEvent(onEscape);
  useEffect(() => {
    if (!isActive) return undefined;
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === 'Escape') escape();
    };
    document.addEventListener('keydown', onKeyDown);
    return () => document.removeEventListener('keydown', onKeyDown);
  }, [isActive]);
}
