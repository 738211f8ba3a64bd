import type { MouseEvent } from 'react';

// A click handler that acts on the first click of a double (or triple) click only. By the
// second click the control under the pointer may be another one, which took the place of the
// first one's target: an entry that was just deleted, an offer that was just settled.
// Clicks made with the keyboard count as first clicks.
export const firstClickOnly =
  (action: () => void) =>
  (event: MouseEvent): void => {
    if (event.detail > 1) return;
    action();
  };
