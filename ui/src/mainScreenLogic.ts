// The main screen's own rules: the two clear actions and the summarise flow. Free of React so
// that each rule can be checked on its own.
import { CONNECTING_TEXT } from './features/cloud';
import type { SummarisedSession } from './features/history';
import type { SummaryOptions, SummaryOutcome } from './features/summary';
import type { HistoryEntry } from './lib/commands';
import { errorText } from './lib/errorText';
import { isBlank } from './lib/whitespace';
import type { ShowToast } from './components/toasts/toastTypes';

export type TranscriptKind = 'mic' | 'meeting' | 'upload' | 'typed';

export const SUMMARY_MODEL = 'claude-opus-4-6';
export const SUMMARY_MAX_TOKENS = 16384;
export const SUMMARY_TEMPERATURE = 0.4;

export type ClearOutcome = { cleared: false; toast: string } | { cleared: true; toast: string };

export function clearBoth(transcript: string, summary: string): ClearOutcome {
  if (isBlank(transcript) && isBlank(summary)) return { cleared: false, toast: 'Already empty' };
  return {
    cleared: true,
    toast: isBlank(summary) ? 'Cleared' : 'Cleared — your summarized session is saved in History',
  };
}

export function clearSummary(summary: string): ClearOutcome {
  return isBlank(summary)
    ? { cleared: false, toast: 'Already empty' }
    : { cleared: true, toast: 'Summary cleared' };
}

export function kindOfEntry(kind: string): string {
  return kind === '' ? 'typed' : kind;
}

export interface SummaryStyleRef {
  id: string;
  name: string;
  systemPrompt: string;
  userPrompt: string;
}

export interface SummariseDeps {
  credential: { apiKey: string; endpoint: string } | null;
  ensureCredit: () => Promise<boolean> | boolean;
  // Taken when Summarize was pressed: later edits do not reach the history entry.
  transcript: string;
  kind: string;
  style: SummaryStyleRef;
  summarize: (
    systemPrompt: string,
    userPrompt: string,
    transcript: string,
    options: SummaryOptions,
  ) => Promise<SummaryOutcome>;
  setSummary: (text: string) => void;
  // Takes the failure of a summary off the screen.
  dismissError: () => void;
  // Whether the screen still shows the session Summarize was pressed in (not another one loaded,
  // nor a cleared screen), asked when the summary arrives.
  isSameSession: () => boolean;
  addHistory: (entry: HistoryEntry) => Promise<unknown>;
  // Stamps the entry with the moment of saving.
  buildEntry: (session: SummarisedSession) => HistoryEntry;
  showToast: ShowToast;
}

export const EARLIER_SUMMARY_SAVED = 'The summary of your earlier transcript was saved in History';
export const EARLIER_SUMMARY_NOT_SAVED = 'The summary of your earlier transcript could not be saved in History';
export const EARLIER_SUMMARY_FAILED = 'The summary of your earlier transcript failed';
export const HISTORY_SAVE_FAILED = 'Summary generated, but history save failed';

// Summarize: checks, the request, then the summary, the history entry and the toasts, in the
// order the user should see them ("Summary ready" only after the history save has ended).
// A summary belongs to the session it was asked for: when the user has loaded another one or
// cleared the screen meanwhile, the screen keeps what the user chose, and the summary, paid for,
// goes to History with the transcript it was made from.
export async function runSummarise(deps: SummariseDeps): Promise<void> {
  const { credential, transcript, style, showToast } = deps;
  if (credential === null) {
    showToast(CONNECTING_TEXT, 'error');
    return;
  }
  if (!(await deps.ensureCredit())) return;
  if (isBlank(transcript)) {
    showToast('No transcript to summarise', 'error');
    return;
  }
  const result = await deps.summarize(style.systemPrompt, style.userPrompt, transcript, {
    apiKey: credential.apiKey,
    endpoint: credential.endpoint,
    model: SUMMARY_MODEL,
    maxTokens: SUMMARY_MAX_TOKENS,
    temperature: SUMMARY_TEMPERATURE,
  });
  if (result.summary === null) {
    // The failure of a session no longer shown is told, not left under the one shown now.
    if (deps.isSameSession()) {
      showToast(result.error ?? '', 'error');
    } else {
      deps.dismissError();
      showToast(`${EARLIER_SUMMARY_FAILED}: ${result.error ?? ''}`, 'error');
    }
    return;
  }
  const summary = result.summary;
  const onScreen = deps.isSameSession();
  if (onScreen) deps.setSummary(summary);
  try {
    await deps.addHistory(deps.buildEntry({ kind: deps.kind, style, transcript, summary }));
  } catch (failure) {
    if (!onScreen) {
      showToast(`${EARLIER_SUMMARY_NOT_SAVED}: ${errorText(failure)}`, 'error');
      return;
    }
    showToast(HISTORY_SAVE_FAILED, 'warning');
  }
  showToast(onScreen ? 'Summary ready' : EARLIER_SUMMARY_SAVED, 'success');
}
