import { PRODUCT_NAME } from '../lib/product';

export function LoadingView() {
  return (
    <div className="flex min-h-screen flex-col items-center justify-center gap-1">
      <h1 className="text-2xl font-semibold">{PRODUCT_NAME}</h1>
      <p className="text-sm text-slate-500 dark:text-slate-400">Loading…</p>
    </div>
  );
}
