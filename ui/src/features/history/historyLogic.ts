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

// "Mar 5 · 02:05 PM" in local time; an unreadable date reads "Invalid Date" in both places.
export function whenText(createdAt: string): string {
  const at = new Date(createdAt);
  const date = at.toLocaleDateString('en-US', { month: 'short', day: 'numeric' });
  const time = at.toLocaleTimeString('en-US', { hour: '2-digit', minute: '2-digit', hour12: true });
  return `${date} · ${time}`;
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
