import { FlaskConical } from 'lucide-react';

export const STANDIN_TITLE = 'Local test service';

// Shown while the account answers come from the local test stand-in of the cloud service (the
// native side saw its mark on the reply), so nobody takes its canned answers for real ones.
export function StandinBanner() {
  return (
    <section
      aria-label={STANDIN_TITLE}
      className="flex items-start gap-3 rounded-xl border border-violet-200 bg-violet-50 px-4 py-3 text-violet-900 dark:border-violet-700/70 dark:bg-violet-900/30 dark:text-violet-100"
    >
      <FlaskConical size={20} className="mt-0.5 shrink-0 text-violet-600 dark:text-violet-300" aria-hidden="true" />
      <div className="min-w-0">
        <p className="text-[15px] font-semibold leading-snug">{STANDIN_TITLE}</p>
        <p className="mt-0.5 text-[13px] leading-snug text-violet-800 dark:text-violet-200">
          This window talks to the cloud stand-in on this computer, not to Zelmar Cloud: its transcripts and
          summaries are canned test answers.
        </p>
      </div>
    </section>
  );
}
