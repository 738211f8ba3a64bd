import { useCallback, useEffect, useState } from 'react';

import type { HistoryEntry } from '../../lib/commands';
import { deleteHistoryEntry, listHistory, saveHistoryEntry } from './api';

export interface History {
  entries: HistoryEntry[];
  add: (entry: HistoryEntry) => Promise<void>;
  remove: (id: string) => Promise<void>;
}

// The saved sessions as the native store lists them, newest first. A save or deletion that
// fails is raised to the caller; a listing that fails leaves the list as it was.
export function useHistory(): History {
  const [entries, setEntries] = useState<HistoryEntry[]>([]);

  const refresh = useCallback(async () => {
    try {
      setEntries(await listHistory());
    } catch {
      // Nothing is shown: the list keeps what it had.
    }
  }, []);

  useEffect(() => void refresh(), [refresh]);

  const add = useCallback(
    async (entry: HistoryEntry) => {
      await saveHistoryEntry(entry);
      await refresh();
    },
    [refresh],
  );

  const remove = useCallback(
    async (id: string) => {
      await deleteHistoryEntry(id);
      await refresh();
    },
    [refresh],
  );

  return { entries, add, remove };
}
