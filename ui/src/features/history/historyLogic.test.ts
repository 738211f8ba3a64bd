import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import {
  anchorAt,
  anchoredOffset,
  kindLook,
  makeHistoryId,
  newHistoryEntry,
  previewText,
  rowsToDraw,
  whenText,
  withSaved,
  withoutDeleted,
} from './historyLogic';

describe('makeHistoryId', () => {
  it('puts the local time in front of a UUID', () => {
    const id = makeHistoryId(new Date(2026, 0, 2, 7, 8, 9));
    expect(id).toHaveLength(51);
    expect(id).toMatch(/^20260102070809_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });

  it.each([
    [new Date(2025, 11, 31, 23, 59, 59), '20251231235959_u'],
    [new Date(999, 0, 1, 0, 0, 0), '9990101000000_u'],
  ])('writes %s as %s', (at, id) => {
    expect(makeHistoryId(at, () => 'u')).toBe(id);
  });

  it('sorts later moments after earlier ones in descending byte order', () => {
    const ids = [new Date(2026, 0, 2, 7, 8, 9), new Date(2026, 0, 2, 7, 8, 10), new Date(2026, 0, 10)].map((d) =>
      makeHistoryId(d),
    );
    expect([...ids].sort().reverse()).toEqual([...ids].reverse());
  });
});

describe('previewText', () => {
  it.each([
    ['80 units whole', 'a'.repeat(80), 'a'.repeat(80)],
    ['81 units cut to 80 and marked', 'b'.repeat(81), `${'b'.repeat(80)}…`],
    ['empty', '', ''],
    ['units, not characters', '😀'.repeat(41), `${'😀'.repeat(40)}…`],
  ])('%s', (_name, summary, preview) => {
    expect(previewText(summary)).toBe(preview);
  });
});

describe('whenText', () => {
  beforeEach(() => void vi.stubEnv('TZ', 'Europe/Amsterdam'));
  afterEach(() => void vi.unstubAllEnvs());

  it.each([
    ['afternoon in local time', '2025-03-05T13:05:00.000Z', 'Mar 5 · 02:05 PM'],
    ['past midnight locally', '2025-12-31T23:30:00.000Z', 'Jan 1 · 12:30 AM'],
    ['noon', '2025-07-04T10:00:00.000Z', 'Jul 4 · 12:00 PM'],
    ['unreadable', 'yesterday-ish', 'Invalid Date · Invalid Date'],
  ])('%s', (_name, createdAt, text) => {
    expect(whenText(createdAt)).toBe(text);
  });
});

describe('kindLook', () => {
  it.each([
    ['mic', 'mic', 'Microphone'],
    ['meeting', 'meeting', 'Meeting'],
    ['upload', 'upload', 'Upload'],
    ['typed', 'typed', 'Typed'],
    ['dictation', 'mic', 'dictation'],
    ['', 'mic', ''],
    ['toString', 'mic', 'toString'],
  ])('%j', (kind, icon, label) => {
    expect(kindLook(kind)).toEqual({ icon, label });
  });
});

describe('newHistoryEntry', () => {
  it('stamps the session with the moment of saving and keeps its texts as they are', () => {
    const at = new Date(2026, 11, 16, 9, 30, 5, 120);
    const entry = newHistoryEntry(
      { kind: 'meeting', style: { id: 'minutes', name: 'Meeting minutes' }, transcript: ' t \n', summary: '' },
      at,
    );
    expect(entry).toEqual({
      id: expect.stringMatching(/^20261216093005_[0-9a-f-]{36}$/),
      createdAt: at.toISOString(),
      kind: 'meeting',
      styleId: 'minutes',
      styleName: 'Meeting minutes',
      transcript: ' t \n',
      summary: '',
    });
    expect(entry.createdAt).toHaveLength(24);
  });
});

describe('rowsToDraw', () => {
  it.each([
    ['the view and both ends', [3, 4, 5], null, 100, [0, 3, 4, 5, 99]],
    ['a focused row far from the view, with its neighbours', [50, 51], 7, 100, [0, 6, 7, 8, 50, 51, 99]],
    ['a focused first row', [0, 1], 0, 100, [0, 1, 99]],
    ['a focused last row', [97, 98, 99], 99, 100, [0, 97, 98, 99]],
    ['a single entry', [0], 0, 1, [0]],
    ['nothing in view yet', [], null, 5, [0, 4]],
  ])('%s', (_name, inView, focused, count, rows) => {
    expect(rowsToDraw(inView, focused, count)).toEqual(rows);
  });
});

describe('the entry that holds the view', () => {
  // Rows of 82 px with gaps of 8, the list starting 8 px down; rows 0 and 99 are drawn besides
  // the view, as the list always draws both ends.
  const row = (index: number, key = `e${index}`) => ({ key, start: 8 + index * 90, end: 8 + index * 90 + 82 });
  const drawn = [row(0), row(10), row(11), row(12), row(13), row(99)];

  it.each([
    ['the row across the view top, from inside it', 8 + 10 * 90 + 30, { id: 'e10', below: 30 }],
    ['the row whose top is the view top', 8 + 11 * 90, { id: 'e11', below: 0 }],
    ['the row below a gap at the view top', 8 + 10 * 90 + 85, { id: 'e11', below: -5 }],
    ['the first row, above the top margin of the list', 4, { id: 'e0', below: -4 }],
    ['none at the very top, where an entry that comes first shows', 0, null],
    ['none when the view lies past every row drawn', 8 + 100 * 90, null],
  ])('is %s', (_name, offset, anchor) => {
    expect(anchorAt(drawn, offset)).toEqual(anchor);
  });

  it.each([
    ['an entry came above: the view moves down by its row', [row(0, 'new'), row(11, 'e10'), row(12, 'e11')], 8 + 11 * 90 + 30],
    ['an entry went above: the view moves up by its row', [row(9, 'e10'), row(10, 'e11')], 8 + 9 * 90 + 30],
    ['nothing moved above', [row(10, 'e10'), row(11, 'new')], 8 + 10 * 90 + 30],
    ['the anchored entry went', [row(10, 'e11')], null],
  ])('follows its entry when %s', (_name, after, offset) => {
    expect(anchoredOffset({ id: 'e10', below: 30 }, after)).toBe(offset);
  });
});

describe('withoutDeleted', () => {
  const listed = ['a', 'b', 'c'].map((id) => newHistoryEntry({ kind: 'mic', style: { id, name: id }, transcript: '', summary: id }));
  it.each([
    ['keeps a listing whole when nothing was deleted', [], ['a', 'b', 'c']],
    ['leaves out what was deleted since', ['b'], ['a', 'c']],
    ['ignores deleted entries that the listing no longer holds', ['x', 'a'], ['b', 'c']],
  ])('%s', (_name, gone, summaries) => {
    const deleted = new Set(gone.map((summary) => listed.find((e) => e.summary === summary)?.id ?? summary));
    expect(withoutDeleted(listed, deleted).map((entry) => entry.summary)).toEqual(summaries);
  });
});

describe('withSaved', () => {
  const at = (id: string) => ({ id, createdAt: '', kind: 'mic', styleId: '', styleName: '', transcript: '', summary: id });
  const ids = (list: { id: string }[]) => list.map((entry) => entry.id);
  it.each([
    ['puts a newer entry first', ['20260102_b', '20260101_a'], ['20260103_c'], ['20260103_c', '20260102_b', '20260101_a']],
    ['puts an entry between older and newer ones', ['20260103_c', '20260101_a'], ['20260102_b'], ['20260103_c', '20260102_b', '20260101_a']],
    ['puts an entry older than all last', ['20260103_c'], ['20260101_a'], ['20260103_c', '20260101_a']],
    ['orders ids of one second by their bytes', ['20260101_b'], ['20260101_a', '20260101_c'], ['20260101_c', '20260101_b', '20260101_a']],
    ['lists an entry once that the listing already holds', ['20260102_b', '20260101_a'], ['20260102_b'], ['20260102_b', '20260101_a']],
    ['fills an empty listing', [], ['20260101_a'], ['20260101_a']],
  ])('%s', (_name, listing, saved, expected) => {
    expect(ids(withSaved(listing.map(at), saved.map(at)))).toEqual(expected);
  });

  it('takes the saved form of an entry over a listed one of the same id', () => {
    expect(withSaved([{ ...at('1_a'), summary: 'old' }], [at('1_a')])[0]?.summary).toBe('1_a');
  });
});
