import { ArrowUpRight, ChevronDown, CloudOff, Euro, LoaderCircle, RefreshCw } from 'lucide-react';
import { type KeyboardEvent, useEffect, useLayoutEffect, useRef, useState } from 'react';

import { BusyButton } from '../../components/BusyButton';
import { errorText } from '../../lib/errorText';
import { logger } from '../../lib/logger';
import { itemForKey } from '../../lib/listKeys';
import { OVERLAY_LEVEL } from '../../lib/overlay';
import {
  CONNECTING_TEXT,
  UNREACHABLE_LABEL,
  UNREACHABLE_TITLE,
  balanceText,
  isNoCustomerYet,
} from './cloudAccountLogic';
import type { CloudAccount } from './useCloudAccount';

const MENU_PANEL =
  'absolute right-0 top-full mt-2 w-64 divide-y divide-slate-200 rounded-xl border border-slate-200 bg-white text-slate-900 shadow-xl dark:divide-slate-700 dark:border-slate-700 dark:bg-slate-900 dark:text-slate-100';
const BLUE_MENU_BUTTON =
  'inline-flex w-full items-center justify-center gap-1.5 rounded-lg bg-blue-600 px-3 py-2 text-sm font-semibold text-white hover:bg-blue-700 aria-disabled:cursor-default aria-disabled:opacity-60 aria-disabled:hover:bg-blue-600';

// An item of the menu: the arrow keys move the focus between the items, Tab leaves the menu.
const MENU_ITEM = { type: 'button', role: 'menuitem', tabIndex: -1 } as const;

const itemsOf = (menu: HTMLElement | null) => [...(menu?.querySelectorAll<HTMLElement>('[role="menuitem"]') ?? [])];

// The balance in the header, with a menu to buy credit or manage billing; while the service
// cannot be reached, why, with a menu to try again.
export function BalanceMenu({ cloud }: { cloud: CloudAccount }) {
  const { me, connection } = cloud;
  const balance = me === null ? null : balanceText(me.balance_display_eur);
  const unreachable = connection.kind === 'unreachable' ? connection : null;
  // The menu belongs to what the button showed when it was opened: when the service comes back
  // (or goes away) the menu closes rather than turning into the other one under the pointer.
  const mode = unreachable !== null ? 'unreachable' : 'balance';
  const [openMode, setOpenMode] = useState<typeof mode | null>(null);
  const isOpen = openMode === mode && (unreachable !== null || me !== null);
  // Which item takes the focus when the menu opens: the first, or the last (opened by ArrowUp).
  const [openAt, setOpenAt] = useState<'first' | 'last'>('first');
  const button = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const box = useRef<HTMLDivElement>(null);

  const open = (at: 'first' | 'last') => {
    setOpenAt(at);
    setOpenMode(mode);
  };
  // Closing gives the focus back to the button when it was in the menu (or would fall to the
  // page), never away from a control the user went to.
  const close = () => {
    const active = document.activeElement;
    if (active === null || active === document.body || menu.current?.contains(active)) button.current?.focus();
    setOpenMode(null);
  };

  // An open menu takes the focus.
  useLayoutEffect(() => {
    if (!isOpen) return;
    const items = itemsOf(menu.current);
    (openAt === 'first' ? items[0] : items[items.length - 1])?.focus();
  }, [isOpen, openAt]);

  // A press anywhere outside closes the menu, and goes on to whatever it was pressed on.
  useEffect(() => {
    if (!isOpen) return undefined;
    const onPointerDown = (event: PointerEvent) => {
      if (event.target instanceof Node && box.current?.contains(event.target)) return;
      setOpenMode(null);
    };
    document.addEventListener('pointerdown', onPointerDown, true);
    return () => document.removeEventListener('pointerdown', onPointerDown, true);
  }, [isOpen]);

  const onButtonKey = (event: KeyboardEvent) => {
    if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp') return;
    event.preventDefault();
    open(event.key === 'ArrowUp' ? 'last' : 'first');
  };

  const onMenuKey = (event: KeyboardEvent) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      close();
      return;
    }
    // Tab leaves the menu, which closes behind it.
    if (event.key === 'Tab') {
      setOpenMode(null);
      return;
    }
    const items = itemsOf(menu.current);
    const at = items.findIndex((item) => item === document.activeElement);
    const next = itemForKey(event.key, Math.max(at, 0), items.length, 'wrap');
    if (next === null) return;
    event.preventDefault();
    items[next]?.focus();
  };

  // The menu goes at the press: the portal's address may take a while, and its answer must not
  // close a menu the user has opened since.
  const manageBilling = async () => {
    close();
    try {
      await cloud.openPortal();
    } catch (failure) {
      const text = errorText(failure);
      // Until the first payment the service has no billing customer; that is no fault.
      if (!isNoCustomerYet(text)) logger.error('Portal error:', text);
    }
  };

  return (
    <div ref={box} className="relative">
      {unreachable !== null ? (
        <button
          ref={button}
          type="button"
          aria-label={UNREACHABLE_TITLE}
          title={`${UNREACHABLE_TITLE}: ${unreachable.reason}`}
          aria-haspopup="menu"
          aria-expanded={isOpen}
          onClick={() => (isOpen ? close() : open('first'))}
          onKeyDown={onButtonKey}
          className="inline-flex h-10 items-center gap-1.5 rounded-lg border border-amber-300 bg-amber-50 px-3 text-sm font-medium text-amber-900 hover:bg-amber-100 dark:border-amber-700 dark:bg-amber-950/60 dark:text-amber-100 dark:hover:bg-amber-900/60"
        >
          <CloudOff size={16} aria-hidden="true" />
          {UNREACHABLE_LABEL}
          <ChevronDown size={14} aria-hidden="true" />
        </button>
      ) : (
        <button
          ref={button}
          type="button"
          disabled={balance === null}
          aria-label={balance === null ? CONNECTING_TEXT : `Balance: €${balance}`}
          aria-haspopup={balance === null ? undefined : 'menu'}
          aria-expanded={balance === null ? undefined : isOpen}
          onClick={() => (isOpen ? close() : open('first'))}
          onKeyDown={onButtonKey}
          className="inline-flex h-10 items-center gap-1.5 rounded-lg border border-slate-200 px-3 text-sm font-medium tabular-nums hover:bg-slate-100 disabled:cursor-default disabled:opacity-50 disabled:hover:bg-transparent dark:border-slate-700 dark:hover:bg-slate-800"
        >
          <Euro size={16} aria-hidden="true" />
          {balance ?? 'Connecting…'}
          <ChevronDown size={14} aria-hidden="true" />
        </button>
      )}
      {isOpen && (
        <div
          ref={menu}
          role="menu"
          aria-label={unreachable !== null ? 'Zelmar Cloud' : 'Balance'}
          className={MENU_PANEL}
          style={{ zIndex: OVERLAY_LEVEL.balanceMenu }}
          onKeyDown={onMenuKey}
        >
          {unreachable !== null ? (
            <>
              <div className="flex flex-col gap-1 px-4 py-3">
                <p className="text-sm font-semibold">{UNREACHABLE_TITLE}</p>
                <p className="break-words text-xs text-slate-600 dark:text-slate-300">{unreachable.reason}</p>
                <p className="text-xs text-slate-500 dark:text-slate-400">
                  The app tries again by itself, and as soon as the network is back.
                </p>
                {balance !== null && (
                  <p className="text-xs text-slate-500 dark:text-slate-400">Last known balance: €{balance}</p>
                )}
              </div>
              <div className="p-2">
                <BusyButton
                  {...MENU_ITEM}
                  // Busy, it keeps the focus: the menu stays usable by keyboard while it tries.
                  busy={unreachable.retrying}
                  onClick={() => void cloud.retry()}
                  className={BLUE_MENU_BUTTON}
                >
                  {unreachable.retrying ? (
                    <LoaderCircle size={14} className="animate-spin" aria-hidden="true" />
                  ) : (
                    <RefreshCw size={14} aria-hidden="true" />
                  )}
                  {unreachable.retrying ? 'Trying again…' : 'Try again'}
                </BusyButton>
              </div>
            </>
          ) : (
            <>
              <div className="px-4 py-3">
                <p className="text-xs text-slate-500 dark:text-slate-400">Current balance</p>
                <p className="text-2xl font-bold tabular-nums">€{balance}</p>
              </div>
              {/* The two actions together, under the balance. */}
              <div className="flex flex-col gap-2 p-2">
                <button
                  {...MENU_ITEM}
                  onClick={() => {
                    // The dialog gives the focus back to where it was: the button, not a gone item.
                    close();
                    cloud.openTopUp();
                  }}
                  className="w-full rounded-lg bg-blue-600 px-3 py-2 text-sm font-semibold text-white hover:bg-blue-700"
                >
                  Buy credit
                </button>
                <button
                  {...MENU_ITEM}
                  onClick={() => void manageBilling()}
                  className="inline-flex w-full items-center justify-center gap-1.5 rounded-lg bg-slate-100 px-3 py-2 text-sm font-medium text-slate-800 hover:bg-slate-200 dark:bg-slate-800 dark:text-slate-100 dark:hover:bg-slate-700"
                >
                  Manage billing
                  <ArrowUpRight size={14} aria-hidden="true" />
                </button>
              </div>
            </>
          )}
        </div>
      )}
    </div>
  );
}
