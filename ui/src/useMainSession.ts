import { useCallback, useRef, useState, useSyncExternalStore } from 'react';

import type { HistoryEntry } from './lib/commands';
import { isBlank } from './lib/whitespace';
import { type TextStore, createTextStore } from './lib/textStore';
import { type Placed, type TranscriptBlock, followBlocks } from './lib/transcriptBlocks';
import type { ShowToast } from './components/toasts/toastTypes';
import { clearBoth, clearSummary, kindOfEntry } from './mainScreenLogic';

export interface MainSession {
  // The transcript as it is now (also between renders of the main screen).
  readonly transcript: string;
  setTranscript: (text: string) => void;
  // Where the transcript lives, for the one editor that shows it as it is typed.
  transcriptStore: TextStore;
  summary: string;
  setSummary: (text: string) => void;
  // Where the transcript came from: "mic", "meeting", "upload" or "typed".
  kind: string;
  // Adds a result after the transcript; `replacing`: the block of an earlier partial result that
  // this one completes (in its place while it stands as added, else below it).
  appendTranscript: (text: string, kind: string, replacing?: TranscriptBlock) => Placed;
  clearAll: () => void;
  clearSummary: () => void;
  // Puts an entry's texts and kind back; the caller selects its style and closes the list.
  loadEntry: (entry: HistoryEntry) => void;
  // Which session the screen shows: loading an entry and clearing both texts each begin a new
  // one, so that what was asked for the one before (a summary) does not land in it.
  sessionNow: () => number;
}

// The transcript and summary the user works on, held in memory only. A keystroke in a long
// transcript renders only its editor: the main screen renders again when the transcript turns
// blank or stops being blank, which is all it shows of it.
export function useMainSession(showToast: ShowToast): MainSession {
  const [store] = useState(() => createTextStore());
  const [blocks] = useState(() => followBlocks(store));
  const isTranscriptBlank = () => isBlank(store.get());
  useSyncExternalStore(store.subscribe, isTranscriptBlank, isTranscriptBlank);
  const [summary, setSummary] = useState('');
  const [kind, setKind] = useState('mic');
  const session = useRef(0);

  const append = useCallback(
    (text: string, newKind: string, replacing?: TranscriptBlock) => {
      // Applied to the text current when the result lands, so results arriving together all land.
      const placed = blocks.place(text, replacing);
      setKind(newKind);
      return placed;
    },
    [blocks],
  );

  // Other texts take the screen: a new session begins, in which nothing asked for the one before
  // lands (a summary; a result still to come completes nothing of the new text).
  const beginSession = (transcript: string, nextSummary: string) => {
    blocks.forgetAll();
    session.current += 1;
    store.set(transcript);
    setSummary(nextSummary);
  };

  const clearAll = () => {
    const outcome = clearBoth(store.get(), summary);
    if (outcome.cleared) {
      beginSession('', '');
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
    beginSession(entry.transcript, entry.summary);
    setKind(kindOfEntry(entry.kind));
  };

  return {
    get transcript() {
      return store.get();
    },
    setTranscript: store.set,
    transcriptStore: store,
    summary,
    setSummary,
    kind,
    appendTranscript: append,
    clearAll,
    clearSummary: clearOnlySummary,
    loadEntry,
    sessionNow: useCallback(() => session.current, []),
  };
}
