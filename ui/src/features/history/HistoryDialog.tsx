import { useCallback, useLayoutEffect, useRef, useState } from 'react';

import { Dialog } from '../../components/Dialog';
import { useShowToast } from '../../components/toasts/useToasts';
import type { HistoryEntry } from '../../lib/commands';
import { errorText } from '../../lib/errorText';
import { firstStopIn } from '../../lib/focus';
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

  // Entries whose deletion is under way: asked again, they are not deleted twice.
  const deleting = useRef(new Set<string>());
  const remove = useCallback(
    async (id: string) => {
      if (deleting.current.has(id)) return;
      deleting.current.add(id);
      setExpandedId((current) => (current === id ? null : current));
      try {
        await onDeleteEntry(id);
        showToast('Entry deleted', 'success');
      } catch (failure) {
        showToast(errorText(failure), 'error');
      } finally {
        deleting.current.delete(id);
      }
    },
    [onDeleteEntry, showToast],
  );

  // The last entry deleted takes the focus with it: it goes on to the dialog's first control,
  // not to the page behind the dialog.
  const noSessions = useRef<HTMLParagraphElement>(null);
  const isEmpty = isOpen && !isLoading && entries.length === 0;
  useLayoutEffect(() => {
    const active = document.activeElement;
    if (!isEmpty || (active !== null && active !== document.body && active.isConnected)) return;
    const dialog = noSessions.current?.closest<HTMLElement>('[role="dialog"]');
    if (dialog) (firstStopIn(dialog) ?? dialog).focus();
  }, [isEmpty]);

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
        <p ref={noSessions} className="py-8 text-center text-sm text-slate-500 dark:text-slate-400">
          No sessions yet
        </p>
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
