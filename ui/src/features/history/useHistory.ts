import { useCallback, useEffect, useRef, useState } from 'react';

import type { HistoryEntry } from '../../lib/commands';
import { deleteHistoryEntry, listHistory, saveHistoryEntry } from './api';
import { withSaved, withoutDeleted } from './historyLogic';

export interface History {
  entries: HistoryEntry[];
  // Whether the first listing has been answered, or has failed (the history then stays empty).
  isLoaded: boolean;
  add: (entry: HistoryEntry) => Promise<void>;
  remove: (id: string) => Promise<void>;
}

// The saved sessions as the native store lists them, newest first. A save or deletion that
// fails is raised to the caller; a listing that fails leaves the list as it was.
// A save puts the entry into the list and a deletion takes it out, at once and without listing
// again: listing a long history takes seconds, which a new summary would wait for.
export function useHistory(): History {
  const [entries, setEntries] = useState<HistoryEntry[]>([]);
  const [isLoaded, setIsLoaded] = useState(false);
  // Listings may answer out of order (the first one of a long history is slow): a reply older
  // than the one shown is dropped.
  const listingsAsked = useRef(0);
  const listingShown = useRef(0);
  const deleted = useRef(new Set<string>());
  // Entries saved by the page, each with the number of the last listing asked before its save
  // ended: that listing, and any asked before it, may not hold it yet.
  const saved = useRef<{ entry: HistoryEntry; afterListing: number }[]>([]);

  const refresh = useCallback(() => {
    const listing = ++listingsAsked.current;
    return listHistory()
      .then(
        (listed) => {
          if (listing < listingShown.current) return;
          listingShown.current = listing;
          saved.current = saved.current.filter((save) => save.afterListing >= listing);
          const missing = saved.current.map((save) => save.entry);
          setEntries(withoutDeleted(withSaved(listed, missing), deleted.current));
        },
        () => {
          // Nothing is shown: the list keeps what it had.
        },
      )
      .finally(() => setIsLoaded(true));
  }, []);

  useEffect(() => void refresh(), [refresh]);

  const add = useCallback(
    async (entry: HistoryEntry) => {
      await saveHistoryEntry(entry);
      saved.current.push({ entry, afterListing: listingsAsked.current });
      setEntries((current) => withSaved(current, [entry]));
    },
    [],
  );

  const remove = useCallback(async (id: string) => {
    await deleteHistoryEntry(id);
    deleted.current.add(id);
    setEntries((current) => current.filter((entry) => entry.id !== id));
  }, []);

  return { entries, isLoaded, add, remove };
}
