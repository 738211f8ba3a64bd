import { ArrowUpRight, ChevronDown, CloudOff, Euro, LoaderCircle, RefreshCw } from 'lucide-react';
import { useState } from 'react';

import { errorText } from '../../lib/errorText';
import { logger } from '../../lib/logger';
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
  'inline-flex w-full items-center justify-center gap-1.5 rounded-lg bg-blue-600 px-3 py-2 text-sm font-semibold text-white hover:bg-blue-700 disabled:cursor-default disabled:opacity-60 disabled:hover:bg-blue-600';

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
  const isOpen = openMode === mode;

  const manageBilling = async () => {
    try {
      await cloud.openPortal();
    } catch (failure) {
      const text = errorText(failure);
      // Until the first payment the service has no billing customer; that is no fault.
      if (!isNoCustomerYet(text)) logger.error('Portal error:', text);
    }
    setOpenMode(null);
  };

  return (
    <div className="relative">
      {unreachable !== null ? (
        <button
          type="button"
          aria-label={UNREACHABLE_TITLE}
          title={`${UNREACHABLE_TITLE}: ${unreachable.reason}`}
          aria-expanded={isOpen}
          onClick={() => setOpenMode(isOpen ? null : mode)}
          className="inline-flex h-10 items-center gap-1.5 rounded-lg border border-amber-300 bg-amber-50 px-3 text-sm font-medium text-amber-900 hover:bg-amber-100 dark:border-amber-700 dark:bg-amber-950/60 dark:text-amber-100 dark:hover:bg-amber-900/60"
        >
          <CloudOff size={16} aria-hidden="true" />
          {UNREACHABLE_LABEL}
          <ChevronDown size={14} aria-hidden="true" />
        </button>
      ) : (
        <button
          type="button"
          disabled={balance === null}
          aria-label={balance === null ? CONNECTING_TEXT : `Balance: €${balance}`}
          aria-expanded={balance === null ? undefined : isOpen}
          onClick={() => setOpenMode(isOpen ? null : mode)}
          className="inline-flex h-10 items-center gap-1.5 rounded-lg border border-slate-200 px-3 text-sm font-medium tabular-nums hover:bg-slate-100 disabled:cursor-default disabled:opacity-50 disabled:hover:bg-transparent dark:border-slate-700 dark:hover:bg-slate-800"
        >
          <Euro size={16} aria-hidden="true" />
          {balance ?? 'Connecting…'}
          <ChevronDown size={14} aria-hidden="true" />
        </button>
      )}
      {isOpen && (unreachable !== null || me !== null) && (
        <div
          className="fixed inset-0"
          style={{ zIndex: OVERLAY_LEVEL.balanceMenuCatcher }}
          onClick={() => setOpenMode(null)}
          aria-hidden="true"
        />
      )}
      {isOpen && unreachable !== null && (
        <div role="menu" aria-label="Zelmar Cloud" className={MENU_PANEL} style={{ zIndex: OVERLAY_LEVEL.balanceMenu }}>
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
            <button
              type="button"
              role="menuitem"
              disabled={unreachable.retrying}
              onClick={() => void cloud.retry()}
              className={BLUE_MENU_BUTTON}
            >
              {unreachable.retrying ? (
                <LoaderCircle size={14} className="animate-spin" aria-hidden="true" />
              ) : (
                <RefreshCw size={14} aria-hidden="true" />
              )}
              {unreachable.retrying ? 'Trying again…' : 'Try again'}
            </button>
          </div>
        </div>
      )}
      {isOpen && unreachable === null && me !== null && (
        <div role="menu" aria-label="Balance" className={MENU_PANEL} style={{ zIndex: OVERLAY_LEVEL.balanceMenu }}>
          <div className="px-4 py-3">
            <p className="text-xs text-slate-500 dark:text-slate-400">Current balance</p>
            <p className="text-2xl font-bold tabular-nums">€{balance}</p>
          </div>
          <div className="p-2">
            <button
              type="button"
              role="menuitem"
              onClick={() => {
                setOpenMode(null);
                cloud.openTopUp();
              }}
              className="w-full rounded-lg bg-blue-600 px-3 py-2 text-sm font-semibold text-white hover:bg-blue-700"
            >
              Buy credit
            </button>
          </div>
          <div className="p-2">
            <button
              type="button"
              role="menuitem"
              onClick={() => void manageBilling()}
              className="inline-flex w-full items-center justify-center gap-1.5 rounded-lg bg-slate-100 px-3 py-2 text-sm font-medium text-slate-800 hover:bg-slate-200 dark:bg-slate-800 dark:text-slate-100 dark:hover:bg-slate-700"
            >
              Manage billing
              <ArrowUpRight size={14} aria-hidden="true" />
            </button>
          </div>
        </div>
      )}
    </div>
  );
}
