// The history's texts: ids that sort newest first, the one-line preview and the date forms.
import type { HistoryEntry } from '../../lib/commands';

const two = (n: number) => String(n).padStart(2, '0');

export const PREVIEW_LENGTH = 80;

// Local date and time as YYYYMMDDHHMMSS, "_", a random UUID: 51 characters that the store's id
// check accepts and that sort by time.
export function makeHistoryId(at: Date = new Date(), uuid: () => string = () => crypto.randomUUID()): string {
  const date = `${at.getFullYear()}${two(at.getMonth() + 1)}${two(at.getDate())}`;
  const time = `${two(at.getHours())}${two(at.getMinutes())}${two(at.getSeconds())}`;
  return `${date}${time}_${uuid()}`;
}

// The first 80 UTF-16 code units, and "…" when the summary is longer.
export function previewText(summary: string): string {
  return summary.length > PREVIEW_LENGTH ? `${summary.slice(0, PREVIEW_LENGTH)}…` : summary;
}

// Made once, on first use: a long history formats thousands of dates on opening.
let forms: { date: Intl.DateTimeFormat; time: Intl.DateTimeFormat } | null = null;

function dateForms() {
  forms ??= {
    date: new Intl.DateTimeFormat('en-US', { month: 'short', day: 'numeric' }),
    time: new Intl.DateTimeFormat('en-US', { hour: '2-digit', minute: '2-digit', hour12: true }),
  };
  return forms;
}

// "Mar 5 · 02:05 PM" in local time; an unreadable date reads "Invalid Date" in both places.
export function whenText(createdAt: string): string {
  const at = new Date(createdAt);
  if (Number.isNaN(at.getTime())) return 'Invalid Date · Invalid Date';
  const { date, time } = dateForms();
  return `${date.format(at)} · ${time.format(at)}`;
}

export type KindIcon = 'mic' | 'meeting' | 'upload' | 'typed';

const KINDS: Record<string, { icon: KindIcon; label: string }> = {
  mic: { icon: 'mic', label: 'Microphone' },
  meeting: { icon: 'meeting', label: 'Meeting' },
  upload: { icon: 'upload', label: 'Upload' },
  typed: { icon: 'typed', label: 'Typed' },
};

// A kind the dialog does not know shows the microphone and its own text.
export function kindLook(kind: string): { icon: KindIcon; label: string } {
  return Object.prototype.hasOwnProperty.call(KINDS, kind) ? KINDS[kind]! : { icon: 'mic', label: kind };
}

export interface SummarisedSession {
  kind: string;
  style: { id: string; name: string };
  transcript: string;
  summary: string;
}

// The entry saved after a summary, stamped with the moment of saving.
export function newHistoryEntry(session: SummarisedSession, at: Date = new Date()): HistoryEntry {
  return {
    id: makeHistoryId(at),
    createdAt: at.toISOString(),
    kind: session.kind,
    styleId: session.style.id,
    styleName: session.style.name,
    transcript: session.transcript,
    summary: session.summary,
  };
}

// The rows of a long list that are drawn besides those in view: the first and the last, so that
// Tab from the dialog's header enters at the first entry and Shift+Tab wraps round to the last;
// and the row that holds the focus with its two neighbours, so that a focused row scrolled out
// of view keeps the focus, and Tab, Shift+Tab and the arrow keys step straight into the next one.
// Ascending and without repeats, as the list is laid out.
export function rowsToDraw(inView: readonly number[], focused: number | null, count: number): number[] {
  const rows = new Set(inView);
  const kept = focused === null ? [0, count - 1] : [0, focused - 1, focused, focused + 1, count - 1];
  for (const row of kept) if (row >= 0 && row < count) rows.add(row);
  return [...rows].sort((a, b) => a - b);
}

// The entry at the top of a list's view, and how far the view's top lies below that entry's top.
export interface ViewAnchor {
  id: string;
  below: number;
}

interface PlacedRow {
  key: string | number | bigint;
  start: number;
  end: number;
}

// The anchor of a view whose top lies at `offset`, from the rows drawn (in list order): the first
// row that reaches into the view, or null when none of those drawn does. A view at the very top
// has none, as in the browser's own scroll anchoring: what comes first in the list shows.
export function anchorAt(rows: readonly PlacedRow[], offset: number): ViewAnchor | null {
  if (offset <= 0) return null;
  const row = rows.find((candidate) => candidate.end > offset);
  return row === undefined ? null : { id: String(row.key), below: offset - row.start };
}

// Where the view's top must go for `anchor` to stay where it was, from the rows drawn after a
// change; null when the anchored entry is gone or not among them.
export function anchoredOffset(anchor: ViewAnchor, rows: readonly PlacedRow[]): number | null {
  const row = rows.find((candidate) => String(candidate.key) === anchor.id);
  return row === undefined ? null : row.start + anchor.below;
}

// A listing as the page shows it: without the entries that it has deleted since, which a listing
// asked for before a deletion ended may still hold.
export function withoutDeleted(listing: HistoryEntry[], deleted: ReadonlySet<string>): HistoryEntry[] {
  return deleted.size === 0 ? listing : listing.filter((entry) => !deleted.has(entry.id));
}

// A listing with the entries the page saved that it may lack (asked for before their save ended)
// in their places: newest id first, as the store lists them, and no id twice.
export function withSaved(listing: HistoryEntry[], saved: readonly HistoryEntry[]): HistoryEntry[] {
  let result = listing;
  for (const entry of saved) {
    const rest = result.filter((listed) => listed.id !== entry.id);
    // Ids are compared by their bytes, as the store orders them; all of them are ASCII.
    const at = rest.findIndex((listed) => listed.id < entry.id);
    result = at === -1 ? [...rest, entry] : [...rest.slice(0, at), entry, ...rest.slice(at)];
  }
  return result;
}
