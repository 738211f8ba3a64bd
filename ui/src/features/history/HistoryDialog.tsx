import { X } from 'lucide-react';
import { useCallback, useState } from 'react';

import { Dialog } from '../../components/Dialog';
import { useShowToast } from '../../components/toasts/useToasts';
import type { HistoryEntry } from '../../lib/commands';
import { errorText } from '../../lib/errorText';
import { HistoryEntryBox } from './HistoryEntryBox';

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
      className="relative max-h-[90vh] max-w-2xl"
    >
      <button
        type="button"
        aria-label="Close"
        onClick={onClose}
        className="absolute right-4 top-4 rounded-md p-1.5 text-slate-500 hover:bg-slate-100 hover:text-slate-900 dark:text-slate-400 dark:hover:bg-slate-800 dark:hover:text-white"
      >
        <X size={18} aria-hidden="true" />
      </button>
      {entries.length === 0 ? (
        <p className="py-8 text-center text-sm text-slate-500 dark:text-slate-400">No sessions yet</p>
      ) : (
        <ul className="flex flex-col gap-2 pb-4">
          {entries.map((entry) => (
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
