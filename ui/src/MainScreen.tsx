import { History, Settings } from 'lucide-react';
import { useCallback, useState } from 'react';

import { LoadingView } from './components/LoadingView';
import { ToastStack } from './components/toasts/ToastStack';
import { ToastContext, useToasts } from './components/toasts/useToasts';
import { useCloudAccount } from './features/cloud';
import { RecorderPanel } from './features/recorder';
import { useAppConfig } from './features/settings';
import { PRODUCT_NAME } from './lib/product';

// The page's one screen: the header, the recorder, the transcript, the style bar and the summary
// in one column, and every dialog as an overlay on it.
export function MainScreen() {
  const { toasts, showToast, dismissToast } = useToasts();
  const appConfig = useAppConfig();
  const cloud = useCloudAccount();
  const [transcript, setTranscript] = useState('');
  const appendTranscript = useCallback((text: string) => {
    setTranscript((current) => (current === '' ? text : `${current}\n\n${text}`));
  }, []);
  const showError = useCallback((text: string) => void showToast(text, 'error'), [showToast]);

  if (!appConfig.isLoaded) return <LoadingView />;

  return (
    <ToastContext.Provider value={showToast}>
      <div className="h-screen overflow-y-auto">
        <main className="mx-auto flex min-h-screen max-w-3xl flex-col gap-6 p-6">
          <header className="flex items-center justify-between gap-4">
            <h1 className="text-2xl font-semibold tracking-tight">{PRODUCT_NAME}</h1>
            <div className="flex items-center gap-2">
              {/* balance menu */}
              <button type="button" title="History" aria-label="History" className="inline-flex h-10 w-10 items-center justify-center rounded-lg">
                <History size={20} aria-hidden="true" />
              </button>
              <button type="button" title="Settings" aria-label="Settings" className="inline-flex h-10 w-10 items-center justify-center rounded-lg">
                <Settings size={20} aria-hidden="true" />
              </button>
            </div>
          </header>
          {/* recovery banner */}
          <RecorderPanel
            restoreHeldPath={null}
            language={appConfig.config.language}
            maxFileSizeMb={appConfig.config.maxFileSizeMb}
            credential={cloud.credential}
            ensureCredit={cloud.ensureCredit}
            onTranscriptAppend={appendTranscript}
            onError={showError}
          />
          {/* transcript editor */}
          <textarea aria-label="Transcript" value={transcript} onChange={(event) => setTranscript(event.target.value)} />
          {/* style bar */}
          {/* summary hint */}
          {/* summary editor */}
          {/* error box */}
          <footer className="mt-auto border-t border-slate-200 pt-4 text-center text-xs text-slate-500 dark:border-slate-700 dark:text-slate-400">
            Audio is processed via Zelmar Cloud and is not stored on any server.
          </footer>
        </main>
      </div>
      {/* settings dialog, styles dialog, history dialog, cloud dialogs */}
      <ToastStack toasts={toasts} onDismiss={dismissToast} />
    </ToastContext.Provider>
  );
}
