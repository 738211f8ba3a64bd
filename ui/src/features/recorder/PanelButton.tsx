import type { ButtonHTMLAttributes, ReactNode } from 'react';

import { joinClassNames } from '../../lib/joinClassNames';

const BUTTON =
  'inline-flex items-center justify-center gap-2 rounded-lg px-4 text-sm font-medium transition-colors ' +
  'disabled:cursor-not-allowed disabled:bg-slate-200 disabled:text-slate-400 dark:disabled:bg-slate-700 dark:disabled:text-slate-500 ' +
  'aria-disabled:cursor-not-allowed aria-disabled:bg-slate-200 aria-disabled:text-slate-500 dark:aria-disabled:bg-slate-700 dark:aria-disabled:text-slate-300';
export const LIGHT_BUTTON =
  'bg-slate-200 text-slate-800 hover:bg-slate-300 dark:bg-slate-700 dark:text-slate-100 dark:hover:bg-slate-600';
export const BLUE_BUTTON = 'bg-blue-600 text-white hover:bg-blue-700';

type PanelButtonProps = ButtonHTMLAttributes<HTMLButtonElement> & {
  children: ReactNode;
  // Busy with a press (its own or another control's): it takes no press but, unlike a disabled
  // button, keeps the keyboard focus, so the focus is still there when the work ends.
  busy?: boolean;
};

// One of the recorder's buttons; a disabled or busy one turns light grey with a not-allowed cursor.
export function PanelButton({ className, children, busy = false, onClick, ...rest }: PanelButtonProps) {
  return (
    <button
      type="button"
      className={joinClassNames(BUTTON, className)}
      aria-disabled={busy || undefined}
      onClick={busy ? undefined : onClick}
      {...rest}
    >
      {children}
    </button>
  );
}
