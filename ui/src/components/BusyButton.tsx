import type { ButtonHTMLAttributes } from 'react';

export type BusyButtonProps = ButtonHTMLAttributes<HTMLButtonElement> & {
  // Busy with a press (its own or another control's).
  busy?: boolean;
};

// A button that, while busy, takes no press but keeps the keyboard focus (a disabled one would drop
// it to the page's body), so the focus is still there when the work ends or its dialog closes. It
// is marked aria-disabled then; the caller's `aria-disabled:` classes give it its look.
export function BusyButton({ busy = false, onClick, ...rest }: BusyButtonProps) {
  return <button type="button" aria-disabled={busy || undefined} onClick={busy ? undefined : onClick} {...rest} />;
}
