import { describe, expect, it } from 'vitest';

import { createTextStore } from './textStore';
import { changeBetween, followBlocks, followChange, placeAddition } from './transcriptBlocks';

describe('placeAddition', () => {
  // A result without a block to complete lands after whatever is there, one blank line between;
  // any character counts as text.
  it.each([
    ['an empty transcript takes the result alone', '', 'new', 'new'],
    ['one blank line goes between', 'old', 'new', 'old\n\nnew'],
    ['a space counts as text', ' ', 'new', ' \n\nnew'],
    ['a trailing line break is kept', 'old\n', 'new', 'old\n\n\nnew'],
  ])('%s', (_, current, addition, text) => {
    const placed = placeAddition(current, addition, null);
    expect(placed).toMatchObject({ text, placement: 'appended' });
    expect(text.slice(placed.span.start, placed.span.end)).toBe(addition);
  });

  // The block still reads as added: the result takes its place. Changed: the result goes right
  // below it and the user's text stays as it is.
  it.each([
    ['a block as added is replaced where it stands', 'typed\n\nhi\n\nlater', { start: 7, end: 9 }, 'typed\n\nhi yo\n\nlater', 'replaced'],
    ['a changed block stays, the result goes right below it', 'typed\n\nhey\n\nlater', { start: 7, end: 10 }, 'typed\n\nhey\n\nhi yo\n\nlater', 'addedBelow'],
    ['the same text elsewhere is not the block', 'hi\n\nhi!', { start: 4, end: 7 }, 'hi\n\nhi!\n\nhi yo', 'addedBelow'],
  ] as const)('%s', (_, current, span, text, placement) => {
    const placed = placeAddition(current, 'hi yo', { span, added: 'hi' });
    expect(placed).toMatchObject({ text, placement });
    expect(text.slice(placed.span.start, placed.span.end)).toBe('hi yo');
  });
});

describe('changeBetween and followChange', () => {
  // The block "bcd" at 1..4 of "abcde", and where it stands after the user's edit.
  it.each([
    ['typing before it moves it', 'xxabcde', { start: 3, end: 6 }],
    ['typing right before it, on its line, joins it', 'aXbcde', { start: 1, end: 5 }],
    ['a line ended right before it moves it', 'a\nbcde', { start: 2, end: 5 }],
    ['typing after it leaves it', 'abcdeXX', { start: 1, end: 4 }],
    ['typing right after it, on its line, joins it (a word fixed at its end)', 'abcdXe', { start: 1, end: 5 }],
    ['a new line started right after it leaves it', 'abcd\nXe', { start: 1, end: 4 }],
    ['deleting before it moves it', 'bcde', { start: 0, end: 3 }],
    ['a change inside it widens it over the change', 'abXXXde', { start: 1, end: 6 }],
    ['a change across its start takes the new text in', 'XYcde', { start: 0, end: 4 }],
    ['a change across its end takes the new text in', 'abcXY', { start: 1, end: 5 }],
    ['replaced as a whole by other text, it is that text', 'aXe', { start: 1, end: 2 }],
    ['deleted altogether, it is gone', 'ae', null],
    ['cleared with everything, it is gone', '', null],
  ])('%s', (_, after, span) => {
    expect(followChange({ start: 1, end: 4 }, changeBetween('abcde', after))).toEqual(span);
  });
});

describe('followBlocks', () => {
  function transcript(initial = '') {
    const store = createTextStore(initial);
    return { store, blocks: followBlocks(store) };
  }

  it('completes a block as added in its place, though the user typed before and after it', () => {
    const { store, blocks } = transcript('Notes.');
    const { block } = blocks.place('[person 1] mine');
    store.set(`Typed first. ${store.get()}`);
    store.set(`${store.get()}\n\nTyped after.`);
    expect(blocks.place('[person 1] mine\n[person 2] theirs', block).placement).toBe('replaced');
    expect(store.get()).toBe('Typed first. Notes.\n\n[person 1] mine\n[person 2] theirs\n\nTyped after.');
  });

  it('keeps a block the user corrected and adds the whole result below it', () => {
    const { store, blocks } = transcript('Notes.');
    const { block } = blocks.place('[person 1] helo all');
    store.set(store.get().replace('helo', 'hello'));
    store.set(`${store.get()}\n\nTyped after.`);
    expect(blocks.place('[person 1] helo all\n[person 2] hi', block).placement).toBe('addedBelow');
    expect(store.get()).toBe('Notes.\n\n[person 1] hello all\n\n[person 1] helo all\n[person 2] hi\n\nTyped after.');
  });

  it('takes a word fixed at the very end of the block, key by key, as part of it', () => {
    const { store, blocks } = transcript('Notes.');
    const { block } = blocks.place('on track.');
    for (let i = 0; i < 'track.'.length; i++) store.set(store.get().slice(0, -1));
    for (const key of 'course.') store.set(store.get() + key);
    expect(blocks.place('whole', block).placement).toBe('addedBelow');
    expect(store.get()).toBe('Notes.\n\non course.\n\nwhole');
  });

  // The handle, not the text, says which block: an identical earlier text is left alone.
  it('finds its own block when the same text stands earlier in the transcript', () => {
    const { store, blocks } = transcript('[person 1] mine');
    const { block } = blocks.place('[person 1] mine');
    expect(blocks.place('both', block).placement).toBe('replaced');
    expect(store.get()).toBe('[person 1] mine\n\nboth');
  });

  it.each([
    ['deleted by the user', (store: ReturnType<typeof createTextStore>) => store.set(store.get().replace('\n\n[person 1] mine', ''))],
    ['cleared with the transcript', (store: ReturnType<typeof createTextStore>) => store.set('')],
  ])('a block %s is not brought back: the result lands at the end', (_, remove) => {
    const { store, blocks } = transcript('Notes.');
    const { block } = blocks.place('[person 1] mine');
    remove(store);
    const expected = store.get() === '' ? 'both' : `${store.get()}\n\nboth`;
    expect(blocks.place('both', block).placement).toBe('appended');
    expect(store.get()).toBe(expected);
  });

  it('completes nothing of a transcript that replaced everything (a loaded entry)', () => {
    const { store, blocks } = transcript();
    const { block } = blocks.place('[person 1] mine');
    blocks.forgetAll();
    store.set('[person 1] mine, from history');
    expect(blocks.place('both', block).placement).toBe('appended');
    expect(store.get()).toBe('[person 1] mine, from history\n\nboth');
  });

  it('keeps following other blocks through a placement', () => {
    const { store, blocks } = transcript();
    const first = blocks.place('one').block;
    const second = blocks.place('two').block;
    blocks.place('one and more', first);
    expect(blocks.place('two and more', second).placement).toBe('replaced');
    expect(store.get()).toBe('one and more\n\ntwo and more');
  });
});
