// Blocks of text that results put in the transcript, followed through the user's edits: a later
// result that completes an earlier one finds the earlier block by its handle, and learns whether
// the user changed it meanwhile, instead of searching the transcript for the text it added.
import type { TextStore } from './textStore';

// A block placed in the transcript; what the one who placed it keeps to complete it later.
export interface TranscriptBlock {
  readonly id: number;
}

// Where a result went: at the end; in place of the block it completes, which stood as added; or
// below that block, which the user had changed (the changed text stays as the user left it).
export type Placement = 'appended' | 'replaced' | 'addedBelow';

export interface Placed {
  block: TranscriptBlock;
  placement: Placement;
}

// [start, end) of the transcript.
export interface Span {
  start: number;
  end: number;
}

// One edit: `removed` characters at `at` gave way to `inserted` characters, which begin with a
// line break (`opensLine`) or end with one (`closesLine`).
export interface Change {
  at: number;
  removed: number;
  inserted: number;
  opensLine: boolean;
  closesLine: boolean;
}

// The edit that turns `before` into `after`, as one change between their common start and end.
export function changeBetween(before: string, after: string): Change {
  const shorter = Math.min(before.length, after.length);
  let head = 0;
  while (head < shorter && before.charCodeAt(head) === after.charCodeAt(head)) head++;
  let tail = 0;
  while (
    tail < shorter - head &&
    before.charCodeAt(before.length - 1 - tail) === after.charCodeAt(after.length - 1 - tail)
  ) {
    tail++;
  }
  const inserted = after.length - head - tail;
  return {
    at: head,
    removed: before.length - head - tail,
    inserted,
    opensLine: inserted > 0 && after.charAt(head) === '\n',
    closesLine: inserted > 0 && after.charAt(head + inserted - 1) === '\n',
  };
}

// Where a block stands after a change: moved by a change before it, kept by one after it,
// widened over a change that touches it; null when the change removed all of it and put nothing
// in its place. Text typed right at an edge belongs to the block (a word fixed at its end) unless
// it starts a new line after it or ends one before it.
export function followChange(span: Span, change: Change): Span | null {
  const changeEnd = change.at + change.removed;
  const delta = change.inserted - change.removed;
  const atStart = change.removed === 0 && change.at === span.start;
  const atEnd = change.removed === 0 && change.at === span.end;
  if (changeEnd < span.start || (changeEnd === span.start && (!atStart || change.closesLine))) {
    return { start: span.start + delta, end: span.end + delta };
  }
  if (change.at > span.end || (change.at === span.end && (!atEnd || change.opensLine))) return span;
  if (change.at <= span.start && changeEnd >= span.end && change.inserted === 0) return null;
  return { start: Math.min(span.start, change.at), end: Math.max(span.end, changeEnd) + delta };
}

const SEPARATOR = '\n\n';

// Puts `addition` into `current`: after everything, separated by a blank line, when there is no
// block to complete; in place of the block when it still reads `added`; else right below it.
export function placeAddition(
  current: string,
  addition: string,
  replacing: { span: Span; added: string } | null,
): { text: string; span: Span; placement: Placement; change: Change } {
  if (replacing === null) {
    const start = current === '' ? 0 : current.length + SEPARATOR.length;
    const inserted = start - current.length + addition.length;
    return {
      text: current === '' ? addition : current + SEPARATOR + addition,
      span: { start, end: start + addition.length },
      placement: 'appended',
      change: { at: current.length, removed: 0, inserted, opensLine: current !== '', closesLine: false },
    };
  }
  const { span, added } = replacing;
  if (current.slice(span.start, span.end) === added) {
    return {
      text: current.slice(0, span.start) + addition + current.slice(span.end),
      span: { start: span.start, end: span.start + addition.length },
      placement: 'replaced',
      change: { at: span.start, removed: span.end - span.start, inserted: addition.length, opensLine: false, closesLine: false },
    };
  }
  const start = span.end + SEPARATOR.length;
  return {
    text: current.slice(0, span.end) + SEPARATOR + addition + current.slice(span.end),
    span: { start, end: start + addition.length },
    placement: 'addedBelow',
    change: { at: span.end, removed: 0, inserted: SEPARATOR.length + addition.length, opensLine: true, closesLine: false },
  };
}

export interface TranscriptBlocks {
  // Puts a result in the transcript (see placeAddition); `replacing`: the block it completes.
  place(addition: string, replacing?: TranscriptBlock): Placed;
  // Lets go of every block: the transcript was replaced as a whole by something else.
  forgetAll(): void;
}

interface Followed {
  span: Span;
  added: string;
}

// Follows every block placed in `store` through each later change of its text. A block that the
// user removed altogether is forgotten; its result then lands at the end.
export function followBlocks(store: TextStore): TranscriptBlocks {
  const blocks = new Map<number, Followed>();
  let nextId = 1;
  let seen = store.get();

  const follow = (change: Change) => {
    for (const [id, block] of blocks) {
      const span = followChange(block.span, change);
      if (span === null) blocks.delete(id);
      else block.span = span;
    }
  };

  store.subscribe(() => {
    const now = store.get();
    if (now === seen) return;
    if (blocks.size > 0) follow(changeBetween(seen, now));
    seen = now;
  });

  return {
    place(addition, replacing) {
      const earlier = replacing === undefined ? undefined : blocks.get(replacing.id);
      if (replacing !== undefined) blocks.delete(replacing.id);
      const placed = placeAddition(store.get(), addition, earlier ?? null);
      follow(placed.change);
      const block = { id: nextId++ };
      blocks.set(block.id, { span: placed.span, added: addition });
      seen = placed.text;
      store.set(placed.text);
      return { block, placement: placed.placement };
    },
    forgetAll() {
      blocks.clear();
    },
  };
}
