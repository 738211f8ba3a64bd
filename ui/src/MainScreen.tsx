import { History, Settings } from 'lucide-react';
import { useCallback, useState } from 'react';

import { LoadingView } from './components/LoadingView';
import { ToastStack } from './components/toasts/ToastStack';
import { ToastContext, useToasts } from './components/toasts/useToasts';
import { BalanceMenu, CloudDialogs, StandinBanner, useCloudAccount } from './features/cloud';
import { HistoryDialog, newHistoryEntry, useHistory } from './features/history';
import { RecorderPanel } from './features/recorder';
import { RecoveryBanner, useRecovery } from './features/recovery';
import { SettingsDialog, StylesDialog, useAppConfig } from './features/settings';
import { StyleBar, SummaryEditor, useSummarizeAction, useSummarizer } from './features/summary';
import type { HistoryEntry } from './lib/commands';
import { errorText } from './lib/errorText';
import { PRODUCT_NAME } from './lib/product';
import { isBlank } from './lib/whitespace';
import { LiveTranscriptEditor } from './LiveTranscriptEditor';
import { runSummarise } from './mainScreenLogic';
import { useMainSession } from './useMainSession';

const headerButton =
  'inline-flex h-10 w-10 items-center justify-center rounded-lg text-slate-600 hover:bg-slate-200/70 hover:text-slate-900 dark:text-slate-300 dark:hover:bg-slate-700/70 dark:hover:text-white';

// The page's one screen: the header, the recorder, the transcript, the style bar and the summary
// in one column, and every dialog as an overlay on it.
export function MainScreen() {
  const { toasts, showToast, dismissToast } = useToasts();
  const appConfig = useAppConfig(showToast);
  const cloud = useCloudAccount();
  const history = useHistory();
  const summarizer = useSummarizer();
  const summarizeAction = useSummarizeAction(cloud.ensureCredit);
  const recovery = useRecovery(showToast);
  const session = useMainSession(showToast);
  const [isSettingsOpen, setIsSettingsOpen] = useState(false);
  const [isStylesOpen, setIsStylesOpen] = useState(false);
  const [isHistoryOpen, setIsHistoryOpen] = useState(false);
  // The recorder reports every failure through this one function, for as long as the page lives.
  const showError = useCallback((text: string) => void showToast(text, 'error'), [showToast]);
  // A style choice that did not reach the settings file says so; the screen keeps the saved one.
  const { setActiveStyleId } = appConfig;
  const chooseStyle = useCallback(
    (id: string) => void setActiveStyleId(id).catch((error: unknown) => showError(errorText(error))),
    [setActiveStyleId, showError],
  );

  if (!appConfig.isLoaded) return <LoadingView />;

  const { config } = appConfig;

  // Uses the transcript, its kind and the style as they are when Summarize is pressed.
  const onSummarize = () => {
    const askedIn = session.sessionNow();
    summarizeAction.press((ensureCredit) =>
      runSummarise({
        credential: cloud.credential,
        ensureCredit,
        transcript: session.transcript,
        kind: session.kind,
        style: appConfig.activeStyle,
        summarize: summarizer.summarize,
        setSummary: session.setSummary,
        dismissError: summarizer.dismissError,
        isSameSession: () => session.sessionNow() === askedIn,
        addHistory: history.add,
        buildEntry: (summarised) => newHistoryEntry(summarised),
        showToast,
      }),
    );
  };

  // Called by the history dialog's "Load into editor".
  const loadEntry = (entry: HistoryEntry) => {
    session.loadEntry(entry);
    if (config.summaryStyles.some((style) => style.id === entry.styleId)) {
      chooseStyle(entry.styleId);
    }
    setIsHistoryOpen(false);
    showToast('Session loaded — you can summarize it again with any style', 'success');
  };

  return (
    <ToastContext.Provider value={showToast}>
      <div className="h-screen overflow-y-auto">
        <main className="mx-auto flex min-h-screen max-w-3xl flex-col gap-6 p-6">
          <header className="flex items-center justify-between gap-4">
            {/* The browser notes when this heading is first painted, which times the start-up. */}
            <h1 className="text-2xl font-semibold tracking-tight" {...{ elementtiming: 'main-screen' }}>
              {PRODUCT_NAME}
            </h1>
            <div className="flex items-center gap-2">
              <BalanceMenu cloud={cloud} />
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
          {cloud.isStandin && <StandinBanner />}
          {recovery.offer !== null && (
            <RecoveryBanner
              offer={recovery.offer}
              settling={recovery.settling}
              onRecover={recovery.recover}
              onDiscard={recovery.discard}
            />
          )}
          <RecorderPanel
            restoreHeld={recovery.held}
            onHeldRestored={recovery.onHeldRestored}
            language={config.language}
            maxFileSizeMb={config.maxFileSizeMb}
            credential={cloud.credential}
            cloudBlockedReason={cloud.blockedReason}
            ensureCredit={cloud.ensureCredit}
            onTranscriptAppend={session.appendTranscript}
            onError={showError}
          />
          <LiveTranscriptEditor session={session} />
          <StyleBar
            styles={config.summaryStyles}
            activeStyleId={config.activeStyleId}
            onSelectStyle={chooseStyle}
            onEditStyles={() => setIsStylesOpen(true)}
            onSummarize={onSummarize}
            isSummarizing={summarizer.isSummarizing || summarizeAction.step === 'summarizing'}
            isCheckingCredit={summarizeAction.step === 'checkingCredit'}
            isTranscriptEmpty={isBlank(session.transcript)}
            isConnecting={cloud.credential === null}
            cloudBlockedReason={cloud.blockedReason}
          />
          {session.summary !== '' && !summarizer.isSummarizing && (
            <p className="-my-2 text-center text-sm text-slate-600 dark:text-slate-400">
              Not quite right? Pick another style above and press Summarize again — your transcript stays as it is.
            </p>
          )}
          <SummaryEditor
            value={session.summary}
            onChange={session.setSummary}
            onClear={session.clearSummary}
          />
          {summarizer.error !== '' && (
            <div className="rounded-lg border border-red-300 bg-red-50 px-4 py-3 text-sm text-red-800 dark:border-red-800 dark:bg-red-950 dark:text-red-200">
              {summarizer.error}
            </div>
          )}
          <footer className="mt-auto border-t border-slate-200 pt-4 text-center text-xs text-slate-600 dark:border-slate-700 dark:text-slate-400">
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
      <HistoryDialog
        isOpen={isHistoryOpen}
        onClose={() => setIsHistoryOpen(false)}
        entries={history.entries}
        isLoading={!history.isLoaded}
        onDeleteEntry={history.remove}
        onLoadEntry={loadEntry}
      />
      <CloudDialogs cloud={cloud} />
      <ToastStack toasts={toasts} onDismiss={dismissToast} />
    </ToastContext.Provider>
  );
}
