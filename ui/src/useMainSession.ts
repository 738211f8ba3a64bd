import { useCallback, useState } from 'react';

import type { HistoryEntry } from './lib/commands';
import type { ShowToast } from './components/toasts/toastTypes';
import { appendTranscript, clearBoth, clearSummary, kindOfEntry } from './mainScreenLogic';

export interface MainSession {
  transcript: string;
  setTranscript: (text: string) => void;
  summary: string;
  setSummary: (text: string) => void;
  // Where the transcript came from: "mic", "meeting", "upload" or "typed".
  kind: string;
  appendTranscript: (text: string, kind: string) => void;
  clearAll: () => void;
  clearSummary: () => void;
  // Puts an entry's texts and kind back; the caller selects its style and closes the list.
  loadEntry: (entry: HistoryEntry) => void;
}

// The transcript and summary the user works on, held in memory only.
export function useMainSession(showToast: ShowToast): MainSession {
  const [transcript, setTranscript] = useState('');
  const [summary, setSummary] = useState('');
  const [kind, setKind] = useState('mic');

  const append = useCallback((text: string, newKind: string) => {
    // Applied to the text current when the result lands, so results arriving together all land.
    setTranscript((current) => appendTranscript(current, text));
    setKind(newKind);
  }, []);

  const clearAll = () => {
    const outcome = clearBoth(transcript, summary);
    if (outcome.cleared) {
      setTranscript('');
      setSummary('');
      showToast(outcome.toast, 'success');
    } else {
      showToast(outcome.toast, 'warning');
    }
  };

  const clearOnlySummary = () => {
    const outcome = clearSummary(summary);
    if (outcome.cleared) {
      setSummary('');
      showToast(outcome.toast, 'success');
    } else {
      showToast(outcome.toast, 'warning');
    }
  };

  const loadEntry = (entry: HistoryEntry) => {
    setTranscript(entry.transcript);
    setSummary(entry.summary);
    setKind(kindOfEntry(entry.kind));
  };

  return {
    transcript,
    setTranscript,
    summary,
    setSummary,
    kind,
    appendTranscript: append,
    clearAll,
    clearSummary: clearOnlySummary,
    loadEntry,
  };
}
