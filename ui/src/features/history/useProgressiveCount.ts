import { useEffect, useState } from 'react';

// Enough collapsed entries (5.5rem each) to fill the panel, 90% of a window up to about 1,500
// pixels high: every element drawn before the first paint delays it, by script, style and layout.
export const FIRST_BATCH = 16;
// Each later batch is drawn in a frame of its own: small enough that scrolling, keys and Escape
// are answered between batches while a long list fills in.
export const LATER_BATCH = 80;

// How many of `total` items to draw: a first batch at once, then more after each paint, so a
// long list shows its head without waiting for its tail. Starts over when `isActive` turns off.
export function useProgressiveCount(total: number, isActive: boolean): number {
  const [shown, setShown] = useState(FIRST_BATCH);

  useEffect(() => {
    if (!isActive) {
      setShown(FIRST_BATCH);
      return undefined;
    }
    if (shown >= total) return undefined;
    // The next batch waits for the frame after this one has been painted.
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(() => setShown((count) => count + LATER_BATCH), 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      if (timer !== undefined) clearTimeout(timer);
    };
  }, [isActive, shown, total]);

  return Math.min(shown, total);
}
