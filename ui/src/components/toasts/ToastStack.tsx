import { CircleAlert, CircleCheck, Info, TriangleAlert, X } from 'lucide-react';

import { joinClassNames } from '../../lib/joinClassNames';
import { OVERLAY_LEVEL } from '../../lib/overlay';
import type { Toast, ToastType } from './toastTypes';

const LOOK: Record<ToastType, { icon: typeof Info; classes: string }> = {
  success: {
    icon: CircleCheck,
    classes:
      'bg-emerald-50 text-emerald-800 border-emerald-200 dark:bg-emerald-900 dark:text-emerald-100 dark:border-emerald-700',
  },
  info: {
    icon: Info,
    classes:
      'bg-blue-50 text-blue-800 border-blue-200 dark:bg-blue-900 dark:text-blue-100 dark:border-blue-700',
  },
  warning: {
    icon: TriangleAlert,
    classes:
      'bg-amber-50 text-amber-800 border-amber-200 dark:bg-amber-900 dark:text-amber-100 dark:border-amber-700',
  },
  error: {
    icon: CircleAlert,
    classes:
      'bg-red-50 text-red-800 border-red-200 dark:bg-red-900 dark:text-red-100 dark:border-red-700',
  },
};

export interface ToastStackProps {
  toasts: Toast[];
  onDismiss: (id: string) => void;
}

// The toasts in the bottom-right corner, oldest on top, above every dialog.
export function ToastStack({ toasts, onDismiss }: ToastStackProps) {
  if (toasts.length === 0) return null;
  return (
    <div
      // As wide as the window allows beside its 1rem margins, at most 24rem.
      className="fixed bottom-4 right-4 flex w-[calc(100%-2rem)] max-w-sm flex-col gap-2"
      style={{ zIndex: OVERLAY_LEVEL.toastStack }}
    >
      {toasts.map((toast) => {
        const { icon: Icon, classes } = LOOK[toast.type];
        return (
          <div
            key={toast.id}
            role="alert"
            data-toast-type={toast.type}
            className={joinClassNames(
              'flex items-start gap-3 rounded-lg border px-4 py-3 shadow-lg',
              'animate-in fade-in slide-in-from-right-5 duration-200',
              classes,
            )}
          >
            <Icon size={18} className="mt-px shrink-0" aria-hidden="true" />
            <p className="min-w-0 flex-1 text-sm leading-snug [overflow-wrap:anywhere]">{toast.message}</p>
            <button
              type="button"
              aria-label="Dismiss"
              onClick={() => onDismiss(toast.id)}
              className="shrink-0 rounded opacity-60 hover:opacity-100"
            >
              <X size={14} aria-hidden="true" />
            </button>
          </div>
        );
      })}
    </div>
  );
}
