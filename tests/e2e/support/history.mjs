// Histories planted for the dialog's tests: entry files written into a history folder before
// the app lists it.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

// The history folder under a data folder (the app's XDG_DATA_HOME).
export const historyDirIn = (data) => join(data, 'com.morvalintex.zelmar-zevuruvov', 'history');

// Session `i` of a long history, made an hour after session i − 1, with `over` changed. Its
// summary is one to three lines' worth, so that the boxes differ in what they hold.
export function entryAt(i, over = {}) {
  const at = new Date(Date.UTC(2024, 0, 1) + i * 3_600_000);
  return {
    id: `${at.toISOString().replace(/[-:T]/g, '').slice(0, 14)}_${String(i).padStart(8, '0')}-0000-4000-8000-000000000000`,
    createdAt: at.toISOString(),
    kind: ['mic', 'meeting', 'upload', 'typed'][i % 4],
    styleId: 'consult',
    styleName: 'Consult summary',
    transcript: `Transcript of session ${i}.`,
    summary: `Session ${i}: ${'findings and the plan agreed. '.repeat(1 + (i % 3))}`,
    ...over,
  };
}

export const entryFile = (dir, entry) => join(dir, `${entry.id}.json`);

// Writes `entries` into the history folder `dir`, one file each, as the app stores them.
export function writeEntries(dir, entries) {
  mkdirSync(dir, { recursive: true });
  for (const entry of entries) writeFileSync(entryFile(dir, entry), JSON.stringify(entry));
}
