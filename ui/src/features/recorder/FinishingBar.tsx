import { LoaderCircle } from 'lucide-react';

import { FINISHING_TEXT } from './recorderTexts';

// A meeting's capture is stopping, or its tracks are being mixed.
export function FinishingBar() {
  return (
    <div role="status" className="flex items-center gap-2 rounded-lg bg-slate-100 px-3 py-3 text-sm font-medium text-slate-700 dark:bg-slate-700/60 dark:text-slate-200">
      <LoaderCircle size={16} className="animate-spin" aria-hidden="true" />
      {FINISHING_TEXT}
    </div>
  );
}
