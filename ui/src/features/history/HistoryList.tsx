import { type Range, defaultRangeExtractor, useVirtualizer } from '@tanstack/react-virtual';
import { type KeyboardEvent, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';

import type { HistoryEntry } from '../../lib/commands';
import { itemForKey } from '../../lib/listKeys';
import { HistoryEntryBox } from './HistoryEntryBox';
import { type ViewAnchor, anchorAt, anchoredOffset, rowsToDraw } from './historyLogic';

// A collapsed box: three lines of text, its padding and border. Boxes are measured once drawn;
// the estimate only places those not drawn yet.
const BOX_ESTIMATE = 82;
const BOX_GAP = 8;
// Boxes drawn beyond each edge of the view, so that a quick scroll shows no empty band. They are
// drawn on opening too, before the first paint: a few only.
const OVERSCAN = 3;
const LIST_TOP_GUESS = 8;

export interface HistoryListProps {
  entries: HistoryEntry[];
  expandedId: string | null;
  onToggle: (id: string) => void;
  onCopy: (text: string, what: 'Transcript' | 'Summary') => Promise<void>;
  onLoad: (entry: HistoryEntry) => void;
  onDelete: (id: string) => Promise<void>;
}

const headerOf = (list: HTMLElement | null, index: number) =>
  list?.querySelector<HTMLElement>(`:scope > li[data-index="${index}"] button[aria-expanded]`) ?? null;

// The entry boxes of a history of any length. Only the boxes in view (and a few more) are in the
// page, so that the whole list is there at once however long it is: scrolling reaches any entry,
// the arrow keys step from box to box, Home and End go to the newest and the oldest. The dialog's
// body is the element that scrolls.
export function HistoryList({ entries, expandedId, onToggle, onCopy, onLoad, onDelete }: HistoryListProps) {
  const list = useRef<HTMLUListElement>(null);
  // The entry that holds the focus, and its row when it got it: the row is where the focus goes
  // on when that entry is deleted.
  const [focusedEntry, setFocusedEntry] = useState<{ id: string; row: number } | null>(null);
  // Where the list starts inside the scrolled body: below the body's padding, 0.5rem, which is
  // checked once drawn (a wrong guess costs one more drawing of the list before the first paint).
  const [margin, setMargin] = useState(LIST_TOP_GUESS);
  const count = entries.length;
  // Its row now: entries that came or went above it have moved it.
  const focused = useMemo(() => {
    if (focusedEntry === null) return null;
    const row = entries.findIndex((entry) => entry.id === focusedEntry.id);
    return row >= 0 ? row : focusedEntry.row;
  }, [entries, focusedEntry]);
  // The boxes' heights as the resize observer last reported them, by entry id.
  const reportedHeights = useRef(new Map<string, number>());

  const getItemKey = useCallback((index: number) => entries[index]!.id, [entries]);
  const rangeExtractor = useCallback(
    (range: Range) => rowsToDraw(defaultRangeExtractor(range), focused, range.count),
    [focused],
  );
  const virtualizer = useVirtualizer<HTMLElement, HTMLLIElement>({
    count,
    getScrollElement: () => list.current?.parentElement ?? null,
    estimateSize: () => BOX_ESTIMATE,
    gap: BOX_GAP,
    paddingEnd: BOX_GAP,
    overscan: OVERSCAN,
    scrollMargin: margin,
    getItemKey,
    rangeExtractor,
    // A box's size comes from the resize observer, which reports it once the frame is laid out;
    // read from the box as it is drawn, it would force a layout of the whole window in the middle
    // of drawing, once per opening. A box drawn again keeps the height it was last reported at.
    measureElement: (element, entry) => {
      const id = element.dataset['entryId'] ?? '';
      const box = entry?.borderBoxSize?.[0];
      if (box === undefined) return reportedHeights.current.get(id) ?? BOX_ESTIMATE;
      const height = Math.round(box.blockSize);
      reportedHeights.current.set(id, height);
      return height;
    },
    // The first boxes are drawn in the opening's own frame, before the body has been measured,
    // so that the dialog can give the first entry the focus as it opens.
    initialRect: { width: 0, height: typeof window === 'undefined' ? 0 : window.innerHeight },
  });

  useLayoutEffect(() => {
    const own = list.current;
    const body = own?.parentElement;
    if (!own || !body) return;
    setMargin(Math.round(own.getBoundingClientRect().top - body.getBoundingClientRect().top + body.scrollTop));
  }, []);

  // A row that the focus could not be given to yet, because it was not drawn.
  const pendingFocus = useRef<number | null>(null);
  useLayoutEffect(() => {
    if (pendingFocus.current === null) return;
    const header = headerOf(list.current, pendingFocus.current);
    if (header === null) return;
    pendingFocus.current = null;
    header.focus({ preventScroll: true });
  });
  // The scrolling is the list's own: the browser's scrolling to a focused element would fight it.
  const focusRow = useCallback(
    (row: number) => {
      setFocusedEntry({ id: entries[row]!.id, row });
      // The neighbours of the focused row and both ends are always drawn, so the row normally is.
      const header = headerOf(list.current, row);
      if (header === null) pendingFocus.current = row;
      else header.focus({ preventScroll: true });
    },
    [entries],
  );

  // Entries that come or go above the view (a summary saved while the list is open, a deletion
  // made from the keyboard) leave the rows in view where they are, under a pointer that does not
  // move. The browser's scroll anchoring does not hold rows placed by `transform`: the list holds
  // the entry at the top of the view itself, noted after every drawing and every scroll.
  const anchor = useRef<ViewAnchor | null>(null);
  const noteAnchor = useCallback(() => {
    const body = list.current?.parentElement;
    if (body) anchor.current = anchorAt(virtualizer.getVirtualItems(), body.scrollTop);
  }, [virtualizer]);
  useEffect(() => {
    const body = list.current?.parentElement;
    if (!body) return undefined;
    body.addEventListener('scroll', noteAnchor, { passive: true });
    return () => body.removeEventListener('scroll', noteAnchor);
  }, [noteAnchor]);
  const anchoredEntries = useRef(entries);
  useLayoutEffect(() => {
    const body = list.current?.parentElement;
    if (anchoredEntries.current !== entries && body && anchor.current !== null) {
      // The anchored entry is drawn unless more entries came than the view and its margin hold.
      const top = anchoredOffset(anchor.current, virtualizer.getVirtualItems());
      if (top !== null && Math.abs(top - body.scrollTop) >= 1) body.scrollTop = top;
    }
    anchoredEntries.current = entries;
    noteAnchor();
  });

  // A deleted entry takes the focus with it: it goes on to the entry now in its place.
  const hadFocus = useRef(false);
  useLayoutEffect(() => {
    if (!hadFocus.current || focused === null || count === 0) return;
    if (document.activeElement !== null && document.activeElement !== document.body) return;
    const row = Math.min(focused, count - 1);
    focusRow(row);
    virtualizer.scrollToIndex(row);
  }, [entries, count, focused, focusRow, virtualizer]);

  // An entry opened near the bottom of the view would open below it: the view follows as far as
  // the opened entry fits (its top stays in view when it is taller than the view).
  const openedBefore = useRef(expandedId);
  useLayoutEffect(() => {
    const opened = expandedId !== openedBefore.current ? expandedId : null;
    openedBefore.current = expandedId;
    if (opened === null) return;
    const index = entries.findIndex((entry) => entry.id === opened);
    list.current?.querySelector(`:scope > li[data-index="${index}"]`)?.scrollIntoView?.({ block: 'nearest' });
  }, [expandedId, entries]);

  const onFocusIn = useCallback((row: number, id: string) => {
    hadFocus.current = true;
    setFocusedEntry({ id, row });
  }, []);

  const onKeyDown = (event: KeyboardEvent<HTMLUListElement>) => {
    if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
    const row = (event.target as HTMLElement).closest<HTMLElement>('li[data-index]');
    if (row === null) return;
    // The arrows stop at the list's ends.
    const target = itemForKey(event.key, Number(row.dataset['index']), count, 'stop');
    if (target === null) return;
    event.preventDefault();
    focusRow(target);
    if (event.key === 'Home') virtualizer.scrollToOffset(0);
    else if (event.key === 'End') virtualizer.scrollToEnd();
    else virtualizer.scrollToIndex(target);
  };

  return (
    // Keys arrive here from the buttons inside the boxes.
    <ul ref={list} className="relative" style={{ height: virtualizer.getTotalSize() }} onKeyDown={onKeyDown}>
      {virtualizer.getVirtualItems().map((item) => {
        const entry = entries[item.index]!;
        return (
          <HistoryEntryBox
            key={item.key}
            entry={entry}
            index={item.index}
            count={count}
            top={item.start - margin}
            measureRef={virtualizer.measureElement}
            onFocusIn={onFocusIn}
            isExpanded={entry.id === expandedId}
            onToggle={onToggle}
            onCopy={onCopy}
            onLoad={onLoad}
            onDelete={onDelete}
          />
        );
      })}
    </ul>
  );
}
