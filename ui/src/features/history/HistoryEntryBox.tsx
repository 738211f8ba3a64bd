import { ChevronDown, Copy, CornerUpLeft, Mic, Trash2, Type, Upload, Video } from 'lucide-react';
import { type Ref, memo, useId } from 'react';

import { firstClickOnly } from '../../lib/clicks';
import type { HistoryEntry } from '../../lib/commands';
import { joinClassNames } from '../../lib/joinClassNames';
import { type KindIcon, kindLook, previewText, whenText } from './historyLogic';

const KIND_ICONS: Record<KindIcon, typeof Mic> = { mic: Mic, meeting: Video, upload: Upload, typed: Type };

export interface HistoryEntryBoxProps {
  entry: HistoryEntry;
  // Its place in the list, from 0, and the list's length, told to screen readers, which see only
  // the boxes that are drawn.
  index: number;
  count: number;
  // Where the box lies in the list, in pixels from its top.
  top: number;
  measureRef: Ref<HTMLLIElement>;
  onFocusIn: (index: number, id: string) => void;
  isExpanded: boolean;
  onToggle: (id: string) => void;
  onCopy: (text: string, what: 'Transcript' | 'Summary') => Promise<void>;
  onLoad: (entry: HistoryEntry) => void;
  onDelete: (id: string) => Promise<void>;
}

// A long text scrolls inside its box: the box takes the focus, so that the keyboard can scroll
// it too, and is named after its heading.
function TextSection({ title, text, onCopy }: { title: string; text: string; onCopy: () => void }) {
  const headingId = useId();
  return (
    <section className="flex flex-col gap-1">
      <h3 id={headingId} className="text-xs font-semibold uppercase tracking-wide text-slate-500 dark:text-slate-400">
        {title}
      </h3>
      <div
        role="region"
        aria-labelledby={headingId}
        tabIndex={0}
        className="max-h-[150px] overflow-y-auto whitespace-pre-wrap break-words rounded-md bg-slate-50 px-3 py-2 text-sm outline-none focus-visible:ring-2 focus-visible:ring-blue-500 dark:bg-slate-800"
      >
        {text}
      </div>
      <button
        type="button"
        onClick={onCopy}
        className="inline-flex items-center gap-1 self-start text-xs font-medium text-blue-600 hover:underline dark:text-blue-400"
      >
        <Copy size={12} aria-hidden="true" />
        Copy {title.toLowerCase()}
      </button>
    </section>
  );
}

// One saved session: a header that expands it, and when expanded its texts and actions.
export const HistoryEntryBox = memo(function HistoryEntryBox({
  entry,
  index,
  count,
  top,
  measureRef,
  onFocusIn,
  isExpanded,
  onToggle,
  onCopy,
  onLoad,
  onDelete,
}: HistoryEntryBoxProps) {
  const kind = kindLook(entry.kind);
  const KindIcon = KIND_ICONS[kind.icon];
  // The second click of a double click would land on the entry that has moved up into this
  // one's place.
  const deleteOnce = firstClickOnly(() => void onDelete(entry.id));
  return (
    <li
      ref={measureRef}
      data-index={index}
      data-entry-id={entry.id}
      aria-posinset={index + 1}
      aria-setsize={count}
      onFocus={() => onFocusIn(index, entry.id)}
      style={{ transform: `translateY(${top}px)` }}
      className="absolute left-0 top-0 w-full scroll-my-2 rounded-lg border border-slate-200 dark:border-slate-700"
    >
      <div className="flex items-start gap-2 p-3">
        <button
          type="button"
          aria-expanded={isExpanded}
          onClick={() => onToggle(entry.id)}
          className="flex min-w-0 flex-1 items-start gap-3 rounded-md text-left"
        >
          <KindIcon size={18} aria-hidden="true" className="mt-0.5 shrink-0 text-slate-500 dark:text-slate-400" />
          <span className="flex min-w-0 flex-1 flex-col">
            {/* A style name is the user's own and may be long, without a space to break at: it is
                cut to the row, and shown whole in its tooltip and in the header's name. */}
            <span className="flex min-w-0 items-baseline gap-1 text-sm font-semibold">
              <span className="truncate" title={entry.styleName}>
                {entry.styleName}
              </span>{' '}
              <span className="shrink-0 text-xs font-normal text-slate-500 dark:text-slate-400">{kind.label}</span>
            </span>
            <span className="text-xs text-slate-500 dark:text-slate-400">{whenText(entry.createdAt)}</span>
            <span className="truncate text-sm text-slate-600 dark:text-slate-300">{previewText(entry.summary)}</span>
          </span>
          <ChevronDown
            size={16}
            aria-hidden="true"
            className={joinClassNames('mt-1 shrink-0 text-slate-400 transition-transform', isExpanded && 'rotate-180')}
          />
        </button>
        <button
          type="button"
          title="Delete"
          aria-label="Delete"
          onClick={deleteOnce}
          className="shrink-0 rounded-md p-1.5 text-slate-400 hover:bg-red-50 hover:text-red-600 dark:hover:bg-red-950"
        >
          <Trash2 size={16} aria-hidden="true" />
        </button>
      </div>
      {isExpanded && (
        <div className="flex flex-col gap-3 border-t border-slate-200 p-3 dark:border-slate-700">
          <TextSection title="Transcript" text={entry.transcript} onCopy={() => void onCopy(entry.transcript, 'Transcript')} />
          <TextSection title="Summary" text={entry.summary} onCopy={() => void onCopy(entry.summary, 'Summary')} />
          <div className="flex items-center justify-between">
            <button
              type="button"
              onClick={() => onLoad(entry)}
              className="inline-flex items-center gap-2 rounded-lg bg-blue-600 px-3 py-1.5 text-sm font-medium text-white hover:bg-blue-700"
            >
              <CornerUpLeft size={16} aria-hidden="true" />
              Load into editor
            </button>
            <button
              type="button"
              onClick={deleteOnce}
              className="inline-flex items-center gap-2 rounded-lg px-3 py-1.5 text-sm font-medium text-red-600 hover:bg-red-50 dark:text-red-400 dark:hover:bg-red-950"
            >
              <Trash2 size={16} aria-hidden="true" />
              Delete
            </button>
          </div>
        </div>
      )}
    </li>
  );
});
