import { Mic } from 'lucide-react';
import { useLayoutEffect, useRef } from 'react';

import { firstClickOnly } from '../../lib/clicks';
import { firstStopIn } from '../../lib/focus';
import { joinClassNames } from '../../lib/joinClassNames';
import type { RecoveryOffer } from './recoverable';
import {
  RECOVERY_TITLE,
  UNNAMED_BODY,
  UNREADABLE_BODY,
  UNREADABLE_TITLE,
  LOST_SIDE_TEXT,
  keptSafeText,
  relativeTimeText,
  waitingText,
} from './recoveryText';

export interface RecoveryBannerProps {
  offer: RecoveryOffer;
  // The offer is being settled: the buttons stay where they are but do nothing.
  settling?: boolean;
  onRecover: () => void;
  onDiscard: () => void;
}


const buttonBase = 'h-10 rounded-lg px-4 text-sm font-medium aria-disabled:cursor-wait aria-disabled:opacity-60';

// The banner goes once the last offer is settled, and its button would take the keyboard focus
// with it to the page's body: the focus goes on to the first control after the banner (the
// recorder's), which took its place.
function usePassesFocusOn() {
  const banner = useRef<HTMLElement>(null);
  useLayoutEffect(() => {
    const element = banner.current;
    return () => {
      if (element === null || !element.contains(document.activeElement)) return;
      const after = element.nextElementSibling;
      // Once the banner has left the page.
      queueMicrotask(() => {
        if (document.activeElement !== null && document.activeElement !== document.body) return;
        if (after instanceof HTMLElement && after.isConnected) firstStopIn(after)?.focus();
      });
    };
  }, []);
  return banner;
}

function bodyOf(offer: RecoveryOffer): string {
  if (offer.kind === 'unreadable') return offer.leadPath === null ? UNNAMED_BODY : UNREADABLE_BODY;
  const { modifiedEpochMs, durationSeconds, sizeBytes, kind } = offer.recording;
  const lost = kind === 'meetingLostSide' ? ` ${LOST_SIDE_TEXT}` : '';
  return `The app closed unexpectedly ${relativeTimeText(modifiedEpochMs)}. ${keptSafeText(durationSeconds, sizeBytes)}${lost}`;
}

// Offers the newest recording that survived an abrupt end of the app, and says how many wait; a
// record that cannot be read is offered for discarding only (or, naming no file, for dismissing).
// The buttons keep their place at the banner's top right whatever its text, so they stay under
// the pointer from one offer to the next; in a window too narrow for both beside the text, the
// text takes the width and the buttons go below it.
export function RecoveryBanner({ offer, settling = false, onRecover, onDiscard }: RecoveryBannerProps) {
  const banner = usePassesFocusOn();
  const readable = offer.kind === 'recording';
  const title = readable ? RECOVERY_TITLE : UNREADABLE_TITLE;
  const waitingCount = readable ? offer.recording.waitingCount : offer.waitingCount;
  return (
    <section
      ref={banner}
      aria-label={title}
      aria-busy={settling}
      className="flex flex-wrap items-start gap-4 rounded-xl border border-amber-200 bg-amber-50 p-4 text-amber-900 dark:border-amber-700/70 dark:bg-amber-900/30 dark:text-amber-100"
    >
      <div className="flex min-w-0 flex-[1_1_16rem] items-start gap-4">
        <Mic size={20} className="mt-2.5 shrink-0 text-amber-600 dark:text-amber-300" aria-hidden="true" />
        <div className="min-w-0 flex-1 self-center">
          <p className="text-[15px] font-semibold leading-snug">{title}</p>
          <p className="mt-0.5 text-[13px] leading-snug text-amber-800 dark:text-amber-200">
            {bodyOf(offer)}
            {waitingCount > 1 && ` ${waitingText(waitingCount)}`}
          </p>
        </div>
      </div>
      <div className="ml-auto flex shrink-0 items-center gap-2">
        {readable && (
          <button
            type="button"
            aria-disabled={settling}
            onClick={firstClickOnly(onRecover)}
            className={joinClassNames(buttonBase, 'bg-blue-600 text-white hover:bg-blue-700')}
          >
            Recover recording
          </button>
        )}
        <button
          type="button"
          aria-disabled={settling}
          onClick={firstClickOnly(onDiscard)}
          className={joinClassNames(
            buttonBase,
            'text-amber-700 hover:bg-amber-100 dark:text-amber-300 dark:hover:bg-amber-900/50',
          )}
        >
          {offer.kind === 'unreadable' && offer.leadPath === null ? 'Dismiss' : 'Discard'}
        </button>
      </div>
    </section>
  );
}
