import { ArrowUpRight, ChevronDown, Euro } from 'lucide-react';
import { useState } from 'react';

import { errorText } from '../../lib/errorText';
import { logger } from '../../lib/logger';
import { OVERLAY_LEVEL } from '../../lib/overlay';
import { balanceText, isNoCustomerYet } from './cloudAccountLogic';
import type { CloudAccount } from './useCloudAccount';

// The balance in the header, with a menu to buy credit or manage billing.
export function BalanceMenu({ cloud }: { cloud: CloudAccount }) {
  const [isOpen, setIsOpen] = useState(false);
  const { me } = cloud;
  const balance = me === null ? null : balanceText(me.balance_display_eur);

  const manageBilling = async () => {
    try {
      await cloud.openPortal();
    } catch (failure) {
      const text = errorText(failure);
      // Until the first payment the service has no billing customer; that is no fault.
      if (!isNoCustomerYet(text)) logger.error('Portal error:', text);
    }
    setIsOpen(false);
  };

  return (
    <div className="relative">
      <button
        type="button"
        disabled={balance === null}
        aria-label={balance === null ? 'Connecting to Zelmar Cloud…' : `Balance: €${balance}`}
        aria-expanded={balance === null ? undefined : isOpen}
        onClick={() => setIsOpen((open) => !open)}
        className="inline-flex h-10 items-center gap-1.5 rounded-lg border border-slate-200 px-3 text-sm font-medium tabular-nums hover:bg-slate-100 disabled:cursor-default disabled:opacity-50 disabled:hover:bg-transparent dark:border-slate-700 dark:hover:bg-slate-800"
      >
        <Euro size={16} aria-hidden="true" />
        {balance ?? 'Connecting…'}
        <ChevronDown size={14} aria-hidden="true" />
      </button>
      {isOpen && me !== null && (
        <>
          <div
            className="fixed inset-0"
            style={{ zIndex: OVERLAY_LEVEL.balanceMenuCatcher }}
            onClick={() => setIsOpen(false)}
            aria-hidden="true"
          />
          <div
            role="menu"
            aria-label="Balance"
            className="absolute right-0 top-full mt-2 w-64 divide-y divide-slate-200 rounded-xl border border-slate-200 bg-white text-slate-900 shadow-xl dark:divide-slate-700 dark:border-slate-700 dark:bg-slate-900 dark:text-slate-100"
            style={{ zIndex: OVERLAY_LEVEL.balanceMenu }}
          >
            <div className="px-4 py-3">
              <p className="text-xs text-slate-500 dark:text-slate-400">Current balance</p>
              <p className="text-2xl font-bold tabular-nums">€{balance}</p>
            </div>
            <div className="p-2">
              <button
                type="button"
                role="menuitem"
                onClick={() => {
                  setIsOpen(false);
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
        </>
      )}
    </div>
  );
}
