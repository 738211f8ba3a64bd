import { useCallback, useState } from 'react';

import { Dialog } from '../../components/Dialog';
import { useShowToast } from '../../components/toasts/useToasts';
import type { HistoryEntry } from '../../lib/commands';
import { errorText } from '../../lib/errorText';
import { HistoryList } from './HistoryList';

export interface HistoryDialogProps {
  isOpen: boolean;
  onClose: () => void;
  entries: HistoryEntry[];
  // The first listing has not arrived yet: an empty `entries` does not mean an empty history.
  isLoading: boolean;
  onDeleteEntry: (id: string) => Promise<void>;
  onLoadEntry: (entry: HistoryEntry) => void;
}

// The saved sessions, newest first. It keeps its expanded entry while hidden, so closing and
// opening again shows the same entry open.
export function HistoryDialog({ isOpen, onClose, entries, isLoading, onDeleteEntry, onLoadEntry }: HistoryDialogProps) {
  const showToast = useShowToast();
  const [expandedId, setExpandedId] = useState<string | null>(null);

  const toggle = useCallback((id: string) => setExpandedId((current) => (current === id ? null : id)), []);

  const copy = useCallback(
    async (text: string, what: 'Transcript' | 'Summary') => {
      try {
        await navigator.clipboard.writeText(text);
        showToast(`${what} copied`, 'success');
      } catch (failure) {
        showToast(errorText(failure), 'error');
      }
    },
    [showToast],
  );

  const remove = useCallback(
    async (id: string) => {
      setExpandedId((current) => (current === id ? null : current));
      try {
        await onDeleteEntry(id);
        showToast('Entry deleted', 'success');
      } catch (failure) {
        showToast(errorText(failure), 'error');
      }
    },
    [onDeleteEntry, showToast],
  );

  return (
    <Dialog
      isOpen={isOpen}
      title="History"
      onClose={onClose}
      closeOnEscape
      closeOnShade
      closeButton
      className="max-h-[90vh] max-w-2xl"
    >
      {isLoading ? (
        <p role="status" className="py-8 text-center text-sm text-slate-500 dark:text-slate-400">
          Loading…
        </p>
      ) : entries.length === 0 ? (
        <p className="py-8 text-center text-sm text-slate-500 dark:text-slate-400">No sessions yet</p>
      ) : (
        <HistoryList
          entries={entries}
          expandedId={expandedId}
          onToggle={toggle}
          onCopy={copy}
          onLoad={onLoadEntry}
          onDelete={remove}
        />
      )}
    </Dialog>
  );
}
