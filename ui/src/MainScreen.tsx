import { History, Settings } from 'lucide-react';
import { useState } from 'react';

import { LoadingView } from './components/LoadingView';
import { ToastStack } from './components/toasts/ToastStack';
import { ToastContext, useToasts } from './components/toasts/useToasts';
import { BalanceMenu, CloudDialogs, useCloudAccount } from './features/cloud';
import { HistoryDialog, newHistoryEntry, useHistory } from './features/history';
import { useAppConfig } from './features/settings';
import { StyleBar, SummaryEditor, TranscriptEditor, useSummarizer } from './features/summary';
import type { HistoryEntry } from './lib/commands';
import { PRODUCT_NAME } from './lib/product';
import { isBlank } from './lib/whitespace';

// What every summary is asked of the cloud with.
const SUMMARY_MODEL = 'claude-opus-4-6';
const SUMMARY_MAX_TOKENS = 16384;
const SUMMARY_TEMPERATURE = 0.4;

// The page's one screen: the header, the recorder, the transcript, the style bar and the summary
// in one column, and every dialog as an overlay on it.
export function MainScreen() {
  const settings = useAppConfig();
  const cloud = useCloudAccount();
  const history = useHistory();
  const { toasts, showToast, dismissToast } = useToasts();
  const summarizer = useSummarizer();
  const [transcript, setTranscript] = useState('');
  const [summary, setSummary] = useState(summarizer.summary);
  // Where the transcript came from: "mic", "meeting", "upload" or "typed".
  const [transcriptKind, setTranscriptKind] = useState('mic');
  const [historyOpen, setHistoryOpen] = useState(false);
  const [, setStylesOpen] = useState(false);

  // Uses the transcript, its kind and the style as they are when Summarize is pressed.
  const onSummarize = async () => {
    const { credential } = cloud;
    if (credential === null) {
      showToast('Connecting to Zelmar Cloud…', 'error');
      return;
    }
    if (!cloud.ensureCredit()) return;
    if (isBlank(transcript)) {
      showToast('No transcript to summarise', 'error');
      return;
    }
    const session = { kind: transcriptKind, style: settings.activeStyle, transcript };
    const outcome = await summarizer.summarize(session.style.systemPrompt, session.style.userPrompt, transcript, {
      apiKey: credential.apiKey,
      endpoint: credential.endpoint,
      model: SUMMARY_MODEL,
      maxTokens: SUMMARY_MAX_TOKENS,
      temperature: SUMMARY_TEMPERATURE,
    });
    if (outcome.summary === null) {
      showToast(outcome.error ?? '', 'error');
      return;
    }
    setSummary(outcome.summary);
    try {
      await history.add(newHistoryEntry({ ...session, summary: outcome.summary }));
    } catch {
      showToast('Summary generated, but history save failed', 'warning');
    }
    showToast('Summary ready', 'success');
  };

  const onClearAll = () => {
    if (isBlank(transcript) && isBlank(summary)) {
      showToast('Already empty', 'warning');
      return;
    }
    const hadSummary = !isBlank(summary);
    setTranscript('');
    setSummary('');
    showToast(hadSummary ? 'Cleared — your summarized session is saved in History' : 'Cleared', 'success');
  };

  const onClearSummary = () => {
    if (isBlank(summary)) {
      showToast('Already empty', 'warning');
      return;
    }
    setSummary('');
    showToast('Summary cleared', 'success');
  };

  const onLoadEntry = (entry: HistoryEntry) => {
    setTranscript(entry.transcript);
    setSummary(entry.summary);
    if (settings.config.summaryStyles.some((style) => style.id === entry.styleId)) {
      settings.setActiveStyleId(entry.styleId);
    }
    setTranscriptKind(entry.kind === '' ? 'typed' : entry.kind);
    setHistoryOpen(false);
    showToast('Session loaded — you can summarize it again with any style', 'success');
  };

  if (!settings.isLoaded) return <LoadingView />;

  return (
    <ToastContext.Provider value={showToast}>
      <div className="h-screen overflow-y-auto">
        <main className="mx-auto flex min-h-screen max-w-3xl flex-col gap-6 p-6">
          <header className="flex items-center justify-between gap-4">
            <h1 className="text-2xl font-semibold tracking-tight">{PRODUCT_NAME}</h1>
            <div className="flex items-center gap-2">
              <BalanceMenu cloud={cloud} />
              <button
                type="button"
                title="History"
                aria-label="History"
                onClick={() => setHistoryOpen(true)}
                className="inline-flex h-10 w-10 items-center justify-center rounded-lg"
              >
                <History size={20} aria-hidden="true" />
              </button>
              <button type="button" title="Settings" aria-label="Settings" className="inline-flex h-10 w-10 items-center justify-center rounded-lg">
                <Settings size={20} aria-hidden="true" />
              </button>
            </div>
          </header>
          {/* recovery banner */}
          {/* recorder panel */}
          <TranscriptEditor value={transcript} onChange={setTranscript} onClear={onClearAll} />
          <StyleBar
            styles={settings.config.summaryStyles}
            activeStyleId={settings.config.activeStyleId}
            onSelectStyle={settings.setActiveStyleId}
            onEditStyles={() => setStylesOpen(true)}
            onSummarize={() => void onSummarize()}
            isSummarizing={summarizer.isSummarizing}
            isTranscriptEmpty={isBlank(transcript)}
            isConnecting={cloud.credential === null}
          />
          {summary !== '' && !summarizer.isSummarizing && (
            <p className="-my-2 text-center text-sm text-slate-500 dark:text-slate-400">
              Not quite right? Pick another style above and press Summarize again — your transcript stays as it is.
            </p>
          )}
          <SummaryEditor value={summary} onChange={setSummary} onClear={onClearSummary} />
          {summarizer.error !== '' && (
            <div className="rounded-lg border border-red-300 bg-red-50 px-4 py-3 text-sm text-red-800 dark:border-red-800 dark:bg-red-950 dark:text-red-200">
              {summarizer.error}
            </div>
          )}
          <footer className="mt-auto border-t border-slate-200 pt-4 text-center text-xs text-slate-500 dark:border-slate-700 dark:text-slate-400">
            Audio is processed via Zelmar Cloud and is not stored on any server.
          </footer>
        </main>
      </div>
      {/* settings dialog, styles dialog */}
      <HistoryDialog
        isOpen={historyOpen}
        onClose={() => setHistoryOpen(false)}
        entries={history.entries}
        onDeleteEntry={history.remove}
        onLoadEntry={onLoadEntry}
      />
      <CloudDialogs cloud={cloud} />
      <ToastStack toasts={toasts} onDismiss={dismissToast} />
    </ToastContext.Provider>
  );
}
