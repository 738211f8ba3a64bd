import { type RefObject, useEffect, useLayoutEffect, useRef } from 'react';

import { firstStopIn } from '../../lib/focus';

// When a press replaces the bar it was made on (Record becomes Stop, Stop becomes the ready bar),
// the removed button takes the keyboard focus with it and leaves it on the page's body. The focus
// then goes to the first control of the bar that took its place, as long as the panel had it
// last; focus the user put elsewhere meanwhile stays where it is.
export function useFocusFollowsBar(panel: RefObject<HTMLElement | null>, bar: string): void {
  const hadFocus = useRef(false);

  useEffect(() => {
    const note = (event: FocusEvent) => {
      hadFocus.current = event.target instanceof Node && panel.current?.contains(event.target) === true;
    };
    document.addEventListener('focusin', note);
    return () => document.removeEventListener('focusin', note);
  }, [panel]);

  useLayoutEffect(() => {
    const active = document.activeElement;
    if (!hadFocus.current || (active !== null && active !== document.body) || panel.current === null) return;
    firstStopIn(panel.current)?.focus();
  }, [bar, panel]);
}
