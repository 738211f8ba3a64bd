import { useCallback, useEffect, useState } from 'react';

import type { HistoryEntry } from '../../lib/commands';
import { deleteHistoryEntry, listHistory, saveHistoryEntry } from './api';

export interface History {
  entries: HistoryEntry[];
  // Whether the first listing has been answered, or has failed (the history then stays empty).
  isLoaded: boolean;
  add: (entry: HistoryEntry) => Promise<void>;
  remove: (id: string) => Promise<void>;
}

// The saved sessions as the native store lists them, newest first. A save or deletion that
// fails is raised to the caller; a listing that fails leaves the list as it was.
export function useHistory(): History {
  const [entries, setEntries] = useState<HistoryEntry[]>([]);
  const [isLoaded, setIsLoaded] = useState(false);

  const refresh = useCallback(async () => {
    try {
      setEntries(await listHistory());
    } catch {
      // Nothing is shown: the list keeps what it had.
    } finally {
      setIsLoaded(true);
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

  return { entries, isLoaded, add, remove };
}
