import { X } from 'lucide-react';
import { type ReactNode, useEffect, useId, useRef } from 'react';

import { joinClassNames } from '../lib/joinClassNames';
import { OVERLAY_LEVEL, useEscapeKey } from '../lib/overlay';

export interface DialogProps {
  isOpen: boolean;
  title: ReactNode;
  children: ReactNode;
  footer?: ReactNode;
  // Called for Escape when `closeOnEscape`, and for a click on the shade when `closeOnShade`.
  onClose?: () => void;
  closeOnEscape?: boolean;
  closeOnShade?: boolean;
  level?: number;
  // Extra classes for the panel, such as its width.
  className?: string;
  // Extra classes for the shade, such as a darker tint.
  shadeClassName?: string;
  // The dialog's accessible description, when the body has one paragraph that says it all.
  description?: string;
  // A close button ("Close", an x) beside the title, calling `onClose`.
  closeButton?: boolean;
  // Whether focus moves into the dialog on opening, stays inside and goes back on closing. The
  // settings and styles dialogs leave focus where the user has it.
  holdsFocus?: boolean;
}

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), ' +
  'textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

// The one dialog frame: a shade over the window, a panel with a title, a body and a footer.
// Focus moves into the panel when it opens, stays inside while it is open, and goes back to
// where it was when it closes.
export function Dialog({
  isOpen,
  title,
  children,
  footer,
  onClose,
  closeOnEscape = false,
  closeOnShade = false,
  level = OVERLAY_LEVEL.dialog,
  className,
  shadeClassName,
  description,
  closeButton = false,
  holdsFocus = true,
}: DialogProps) {
  const titleId = useId();
  const panel = useRef<HTMLDivElement>(null);

  useEscapeKey(isOpen && closeOnEscape, () => onClose?.());

  useEffect(() => {
    if (!isOpen || !holdsFocus) return undefined;
    const previous = document.activeElement as HTMLElement | null;
    const first = panel.current?.querySelector<HTMLElement>(FOCUSABLE);
    (first ?? panel.current)?.focus();
    return () => {
      if (previous && document.contains(previous)) previous.focus();
    };
  }, [isOpen, holdsFocus]);

  if (!isOpen) return null;

  const keepFocusInside = (event: React.KeyboardEvent) => {
    if (!holdsFocus || event.key !== 'Tab' || panel.current === null) return;
    const items = [...panel.current.querySelectorAll<HTMLElement>(FOCUSABLE)];
    if (items.length === 0) {
      event.preventDefault();
      return;
    }
    const first = items[0]!;
    const last = items[items.length - 1]!;
    if (event.shiftKey && document.activeElement === first) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && document.activeElement === last) {
      event.preventDefault();
      first.focus();
    }
  };

  return (
    <div
      className={joinClassNames(
        'fixed inset-0 flex items-center justify-center bg-black/50 p-4 animate-in fade-in duration-150',
        shadeClassName,
      )}
      style={{ zIndex: level }}
      data-testid="dialog-shade"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget && closeOnShade) onClose?.();
      }}
    >
      <div
        ref={panel}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        aria-description={description}
        tabIndex={-1}
        onKeyDown={keepFocusInside}
        className={joinClassNames(
          'flex max-h-[calc(100vh-2rem)] w-full max-w-lg flex-col rounded-xl border border-slate-200',
          'bg-white text-slate-900 shadow-xl outline-none',
          'dark:border-slate-700 dark:bg-slate-900 dark:text-slate-100',
          className,
        )}
      >
        <div className="flex items-center justify-between gap-4 px-6 pb-2 pt-5">
          <h2 id={titleId} className="text-lg font-semibold">
            {title}
          </h2>
          {closeButton && (
            <button
              type="button"
              aria-label="Close"
              onClick={() => onClose?.()}
              className="-mr-2 inline-flex h-8 w-8 items-center justify-center rounded-lg text-slate-500 hover:bg-slate-100 hover:text-slate-900 dark:text-slate-400 dark:hover:bg-slate-800 dark:hover:text-slate-100"
            >
              <X size={18} aria-hidden="true" />
            </button>
          )}
        </div>
        <div className="min-h-0 flex-1 overflow-y-auto px-6 py-2">{children}</div>
        {footer !== undefined && (
          <div className="flex items-center justify-end gap-2 border-t border-slate-200 px-6 py-4 dark:border-slate-700">
            {footer}
          </div>
        )}
      </div>
    </div>
  );
}
