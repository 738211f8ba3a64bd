import { X } from 'lucide-react';
import { type ReactNode, type RefObject, useId, useLayoutEffect, useRef } from 'react';

import { firstStopIn, isAtStop, lastStopIn } from '../lib/focus';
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
  // The close button's accessible name, for a dialog in another language.
  closeLabel?: string;
  // Whether focus moves into the dialog on opening, stays inside and goes back on closing.
  holdsFocus?: boolean;
  // What takes the focus when the dialog opens; else the first stop of the body, else of the
  // header, else the panel itself.
  initialFocus?: RefObject<HTMLElement | null>;
  // "alertdialog" for a question that interrupts the user.
  role?: 'dialog' | 'alertdialog';
  // The id of an element of the body that describes the dialog.
  describedBy?: string;
}

// An open dialog that holds the focus: its panel, and what had the focus when it opened. When
// that was inside another dialog, `openerDialog` is that one, so that the focus can go back to
// what opened it in turn when both have closed (settings → styles → back to Settings).
interface OpenDialog {
  panel: RefObject<HTMLDivElement | null>;
  level: number;
  opener: HTMLElement | null;
  openerDialog: OpenDialog | null;
  order: number;
}

const openDialogs: OpenDialog[] = [];
let openings = 0;

function dialogHolding(element: Element | null): OpenDialog | null {
  if (element === null) return null;
  return openDialogs.find((dialog) => dialog.panel.current?.contains(element) === true) ?? null;
}

// The dialog that the keyboard speaks to: the highest level, and of those the last opened.
function isTopmost(dialog: OpenDialog): boolean {
  return openDialogs.every(
    (other) => other === dialog || other.level < dialog.level || (other.level === dialog.level && other.order < dialog.order),
  );
}

// Elements of the screen outside every dialog that had the focus, newest last: where the focus
// goes back to when what opened a dialog went away as it opened (a menu item closing its menu).
const screenFocus: HTMLElement[] = [];
if (typeof document !== 'undefined') {
  document.addEventListener('focusin', (event) => {
    const target = event.target;
    if (!(target instanceof HTMLElement) || dialogHolding(target) !== null) return;
    const known = screenFocus.indexOf(target);
    if (known >= 0) screenFocus.splice(known, 1);
    screenFocus.push(target);
    if (screenFocus.length > 8) screenFocus.shift();
  });
}

function noteOpening(panel: RefObject<HTMLDivElement | null>, level: number): OpenDialog {
  const active = document.activeElement instanceof HTMLElement ? document.activeElement : null;
  return { panel, level, opener: active, openerDialog: dialogHolding(active), order: ++openings };
}

function giveFocusBack(dialog: OpenDialog) {
  const active = document.activeElement;
  // Leave the focus alone when it has already gone somewhere that is still on the screen.
  if (active !== null && active !== document.body && active.isConnected) return;
  let target = dialog.opener;
  let via = dialog.openerDialog;
  while (target !== null && !target.isConnected && via !== null) {
    target = via.opener;
    via = via.openerDialog;
  }
  if (!target?.isConnected) target = [...screenFocus].reverse().find((e) => e.isConnected) ?? null;
  target?.focus();
}

// The one dialog frame: a shade over the window, a panel with a title, a body and a footer.
// Focus moves into the panel when it opens, Tab and Shift+Tab stay inside while it is open (even
// from a focus that fell out of it, as when the element holding it went away), and the focus
// goes back to what opened the dialog when it closes.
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
  closeLabel = 'Close',
  holdsFocus = true,
  initialFocus,
  role = 'dialog',
  describedBy,
}: DialogProps) {
  const titleId = useId();
  const panel = useRef<HTMLDivElement>(null);
  const body = useRef<HTMLDivElement>(null);
  const header = useRef<HTMLDivElement>(null);
  const opening = useRef<OpenDialog | null>(null);
  // Noted while rendering the opening, before anything inside can have taken the focus; kept
  // until the dialog closes, so that running the effect again does not take a new opener.
  if (!isOpen || !holdsFocus) opening.current = null;
  else if (opening.current === null) opening.current = noteOpening(panel, level);

  useEscapeKey(isOpen && closeOnEscape, () => {
    if (opening.current === null || isTopmost(opening.current)) onClose?.();
  });

  useLayoutEffect(() => {
    if (!isOpen || !holdsFocus) return undefined;
    const dialog = opening.current ?? noteOpening(panel, level);
    opening.current = dialog;
    openDialogs.push(dialog);
    const own = panel.current;
    if (own !== null && !own.contains(document.activeElement)) {
      const first =
        initialFocus?.current ??
        (body.current && firstStopIn(body.current)) ??
        (header.current && firstStopIn(header.current)) ??
        own;
      first.focus();
    }

    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== 'Tab' || panel.current === null || !isTopmost(dialog)) return;
      const first = firstStopIn(panel.current);
      const last = lastStopIn(panel.current);
      const active = document.activeElement;
      if (first === undefined || last === undefined) {
        event.preventDefault();
        panel.current.focus();
      } else if (!panel.current.contains(active)) {
        event.preventDefault();
        (event.shiftKey ? last : first).focus();
      } else if (event.shiftKey && (isAtStop(active, first) || active === panel.current)) {
        event.preventDefault();
        last.focus();
      } else if (!event.shiftKey && isAtStop(active, last)) {
        event.preventDefault();
        first.focus();
      }
    };
    document.addEventListener('keydown', onKeyDown, true);
    return () => {
      document.removeEventListener('keydown', onKeyDown, true);
      openDialogs.splice(openDialogs.indexOf(dialog), 1);
      giveFocusBack(dialog);
    };
    // The opening's own values count; later changes of them do not move the focus again.
  }, [isOpen, holdsFocus]);

  if (!isOpen) return null;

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
        role={role}
        aria-modal="true"
        aria-labelledby={titleId}
        aria-description={description}
        aria-describedby={describedBy}
        tabIndex={-1}
        className={joinClassNames(
          'flex max-h-[calc(100vh-2rem)] w-full max-w-lg flex-col rounded-xl border border-slate-200',
          'bg-white text-slate-900 shadow-xl outline-none',
          'dark:border-slate-700 dark:bg-slate-900 dark:text-slate-100',
          className,
        )}
      >
        <div ref={header} className="flex items-center justify-between gap-4 px-6 pb-2 pt-5">
          <h2 id={titleId} className="text-lg font-semibold">
            {title}
          </h2>
          {closeButton && (
            <button
              type="button"
              aria-label={closeLabel}
              onClick={() => onClose?.()}
              className="-mr-2 inline-flex h-8 w-8 items-center justify-center rounded-lg text-slate-500 hover:bg-slate-100 hover:text-slate-900 dark:text-slate-400 dark:hover:bg-slate-800 dark:hover:text-slate-100"
            >
              <X size={18} aria-hidden="true" />
            </button>
          )}
        </div>
        <div ref={body} className="min-h-0 flex-1 overflow-y-auto px-6 py-2">
          {children}
        </div>
        {footer !== undefined && (
          <div className="flex items-center justify-end gap-2 border-t border-slate-200 px-6 py-4 dark:border-slate-700">
            {footer}
          </div>
        )}
      </div>
    </div>
  );
}
