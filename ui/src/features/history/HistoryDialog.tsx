import { useCallback, useState } from 'react';

import { Dialog } from '../../components/Dialog';
import { useShowToast } from '../../components/toasts/useToasts';
import type { HistoryEntry } from '../../lib/commands';
import { errorText } from '../../lib/errorText';
import { HistoryEntryBox } from './HistoryEntryBox';
import { useProgressiveCount } from './useProgressiveCount';

export interface HistoryDialogProps {
  isOpen: boolean;
  onClose: () => void;
  entries: HistoryEntry[];
  onDeleteEntry: (id: string) => Promise<void>;
  onLoadEntry: (entry: HistoryEntry) => void;
}

// The saved sessions, newest first. It keeps its expanded entry while hidden, so closing and
// opening again shows the same entry open.
export function HistoryDialog({ isOpen, onClose, entries, onDeleteEntry, onLoadEntry }: HistoryDialogProps) {
  const showToast = useShowToast();
  const [expandedId, setExpandedId] = useState<string | null>(null);
  const shown = useProgressiveCount(entries.length, isOpen);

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
      {entries.length === 0 ? (
        <p className="py-8 text-center text-sm text-slate-500 dark:text-slate-400">No sessions yet</p>
      ) : (
        <ul className="flex flex-col gap-2 pb-4">
          {entries.slice(0, shown).map((entry) => (
            <HistoryEntryBox
              key={entry.id}
              entry={entry}
              isExpanded={entry.id === expandedId}
              onToggle={toggle}
              onCopy={copy}
              onLoad={onLoadEntry}
              onDelete={remove}
            />
          ))}
        </ul>
      )}
    </Dialog>
  );
}
