import { type Range, defaultRangeExtractor, useVirtualizer } from '@tanstack/react-virtual';
import { type KeyboardEvent, useCallback, useLayoutEffect, useRef, useState } from 'react';

import type { HistoryEntry } from '../../lib/commands';
import { HistoryEntryBox } from './HistoryEntryBox';
import { rowForKey, rowsToDraw } from './historyLogic';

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
  const [focused, setFocused] = useState<number | null>(null);
  // Where the list starts inside the scrolled body: below the body's padding, 0.5rem, which is
  // checked once drawn (a wrong guess costs one more drawing of the list before the first paint).
  const [margin, setMargin] = useState(LIST_TOP_GUESS);
  const count = entries.length;

  const getItemKey = useCallback((index: number) => entries[index]!.id, [entries]);
  const rangeExtractor = useCallback(
    (range: Range) => rowsToDraw(defaultRangeExtractor(range), focused, range.count),
    [focused],
  );
  const virtualizer = useVirtualizer({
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
    // of drawing, once per opening.
    measureElement: (element, entry, instance) => {
      const box = entry?.borderBoxSize?.[0];
      if (box !== undefined) return Math.round(box.blockSize);
      const key = instance.options.getItemKey(instance.indexFromElement(element));
      return instance.itemSizeCache.get(key) ?? BOX_ESTIMATE;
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
  const focusRow = (row: number) => {
    setFocused(row);
    // The neighbours of the focused row and both ends are always drawn, so the row normally is.
    const header = headerOf(list.current, row);
    if (header === null) pendingFocus.current = row;
    else header.focus({ preventScroll: true });
  };

  // A deleted entry takes the focus with it: it goes on to the entry now in its place.
  const hadFocus = useRef(false);
  useLayoutEffect(() => {
    const own = list.current;
    if (!hadFocus.current || own === null || focused === null || count === 0) return;
    if (document.activeElement !== null && document.activeElement !== document.body) return;
    const row = Math.min(focused, count - 1);
    focusRow(row);
    virtualizer.scrollToIndex(row);
  }, [entries]);

  // An entry opened near the bottom of the view would open below it: the view follows as far as
  // the opened entry fits (its top stays in view when it is taller than the view).
  const openedBefore = useRef(expandedId);
  useLayoutEffect(() => {
    const opened = expandedId !== openedBefore.current ? expandedId : null;
    openedBefore.current = expandedId;
    if (opened === null) return;
    const index = entries.findIndex((entry) => entry.id === opened);
    list.current?.querySelector(`:scope > li[data-index="${index}"]`)?.scrollIntoView?.({ block: 'nearest' });
  }, [expandedId]);

  const onFocusIn = useCallback((index: number) => {
    hadFocus.current = true;
    setFocused(index);
  }, []);

  const onKeyDown = (event: KeyboardEvent<HTMLUListElement>) => {
    if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
    const row = (event.target as HTMLElement).closest<HTMLElement>('li[data-index]');
    if (row === null) return;
    const target = rowForKey(event.key, Number(row.dataset['index']), count);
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
