import type { ReactNode } from 'react';

import { BusyButton, type BusyButtonProps } from '../../components/BusyButton';
import { joinClassNames } from '../../lib/joinClassNames';

const BUTTON =
  'inline-flex items-center justify-center gap-2 rounded-lg px-4 text-sm font-medium transition-colors ' +
  'disabled:cursor-not-allowed disabled:bg-slate-200 disabled:text-slate-400 dark:disabled:bg-slate-700 dark:disabled:text-slate-500 ' +
  'aria-disabled:cursor-not-allowed aria-disabled:bg-slate-200 aria-disabled:text-slate-500 dark:aria-disabled:bg-slate-700 dark:aria-disabled:text-slate-300';
export const LIGHT_BUTTON =
  'bg-slate-200 text-slate-800 hover:bg-slate-300 dark:bg-slate-700 dark:text-slate-100 dark:hover:bg-slate-600';
export const BLUE_BUTTON = 'bg-blue-600 text-white hover:bg-blue-700';

// One of the recorder's buttons; a disabled or busy one turns light grey with a not-allowed cursor.
export function PanelButton({ className, children, ...rest }: BusyButtonProps & { children: ReactNode }) {
  return (
    <BusyButton className={joinClassNames(BUTTON, className)} {...rest}>
      {children}
    </BusyButton>
  );
}
