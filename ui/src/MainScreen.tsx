import { History, Settings } from 'lucide-react';
import { useState } from 'react';

import { LoadingView } from './components/LoadingView';
import { ToastStack } from './components/toasts/ToastStack';
import { ToastContext, useToasts } from './components/toasts/useToasts';
import { RecoveryBanner, useRecovery } from './features/recovery';
import { SettingsDialog, StylesDialog, useAppConfig } from './features/settings';
import type { HistoryEntry } from './lib/commands';
import { PRODUCT_NAME } from './lib/product';
import { useMainSession } from './useMainSession';

const headerButton =
  'inline-flex h-10 w-10 items-center justify-center rounded-lg text-slate-600 hover:bg-slate-200/70 hover:text-slate-900 dark:text-slate-300 dark:hover:bg-slate-700/70 dark:hover:text-white';

// The page's one screen: the header, the recorder, the transcript, the style bar and the summary
// in one column, and every dialog as an overlay on it.
export function MainScreen() {
  const appConfig = useAppConfig();
  const { toasts, showToast, dismissToast } = useToasts();
  const recovery = useRecovery(showToast);
  const session = useMainSession(showToast);
  const [isSettingsOpen, setIsSettingsOpen] = useState(false);
  const [isStylesOpen, setIsStylesOpen] = useState(false);
  const [, setIsHistoryOpen] = useState(false);

  if (!appConfig.isLoaded) return <LoadingView />;

  const { config } = appConfig;

  // Called by the history dialog's "Load into editor".
  const loadEntry = (entry: HistoryEntry) => {
    session.loadEntry(entry);
    if (config.summaryStyles.some((style) => style.id === entry.styleId)) {
      appConfig.setActiveStyleId(entry.styleId);
    }
    setIsHistoryOpen(false);
    showToast('Session loaded — you can summarize it again with any style', 'success');
  };
  void loadEntry;

  const isSummarizing = false;

  return (
    <ToastContext.Provider value={showToast}>
      <div className="h-screen overflow-y-auto">
        <main className="mx-auto flex min-h-screen max-w-3xl flex-col gap-6 p-6">
          <header className="flex items-center justify-between gap-4">
            <h1 className="text-2xl font-semibold tracking-tight">{PRODUCT_NAME}</h1>
            <div className="flex items-center gap-2">
              {/* balance menu */}
              <button
                type="button"
                title="History"
                aria-label="History"
                className={headerButton}
                onClick={() => setIsHistoryOpen(true)}
              >
                <History size={20} aria-hidden="true" />
              </button>
              <button
                type="button"
                title="Settings"
                aria-label="Settings"
                className={headerButton}
                onClick={() => setIsSettingsOpen(true)}
              >
                <Settings size={20} aria-hidden="true" />
              </button>
            </div>
          </header>
          {recovery.recording !== null && (
            <RecoveryBanner
              recording={recovery.recording}
              onRecover={recovery.recover}
              onDiscard={recovery.discard}
            />
          )}
          {/* recorder panel */}
          {/* transcript editor */}
          {/* style bar */}
          {session.summary !== '' && !isSummarizing && (
            <p className="text-center text-sm text-slate-500 dark:text-slate-400">
              Not quite right? Pick another style above and press Summarize again — your transcript stays as it is.
            </p>
          )}
          {/* summary editor */}
          {/* error box */}
          <footer className="mt-auto border-t border-slate-200 pt-4 text-center text-xs text-slate-500 dark:border-slate-700 dark:text-slate-400">
            Audio is processed via Zelmar Cloud and is not stored on any server.
          </footer>
        </main>
      </div>
      <SettingsDialog
        isOpen={isSettingsOpen}
        onClose={() => setIsSettingsOpen(false)}
        language={config.language}
        onLanguageChange={appConfig.setLanguage}
        onRestoreOriginalStyles={appConfig.restoreOriginalStyles}
        onEditStyles={() => {
          setIsSettingsOpen(false);
          setIsStylesOpen(true);
        }}
      />
      <StylesDialog
        isOpen={isStylesOpen}
        onClose={() => setIsStylesOpen(false)}
        styles={config.summaryStyles}
        activeStyleId={config.activeStyleId}
        onAddStyle={appConfig.addStyle}
        onUpdateStyle={appConfig.updateStyle}
        onDeleteStyle={appConfig.deleteStyle}
        onDeleteStyles={appConfig.deleteStyles}
        onExportStyles={appConfig.exportStyles}
        onImportStyles={appConfig.importStyles}
      />
      {/* history dialog */}
      {/* cloud dialogs */}
      <ToastStack toasts={toasts} onDismiss={dismissToast} />
    </ToastContext.Provider>
  );
}
