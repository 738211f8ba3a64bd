// The look the two editors share.
export const TEXT_AREA_CLASSES =
  'min-h-[180px] w-full resize-none rounded-lg border border-slate-300 bg-white px-3 py-2 text-sm ' +
  'leading-relaxed text-slate-900 placeholder:text-slate-400 focus:border-blue-500 ' +
  'dark:border-slate-600 dark:bg-slate-800 dark:text-slate-100 dark:placeholder:text-slate-500';

export const SMALL_BUTTON_CLASSES =
  'inline-flex items-center gap-1.5 rounded-md px-2 py-1 text-xs font-medium text-slate-600 ' +
  'hover:bg-slate-200 hover:text-slate-900 disabled:cursor-not-allowed disabled:opacity-50 ' +
  'dark:text-slate-300 dark:hover:bg-slate-700 dark:hover:text-white';
