import { describe, expect, it } from 'vitest';

import { itemForKey } from './listKeys';

describe('itemForKey', () => {
  it.each([
    ['ArrowDown moves on', 'ArrowDown', 0, 3, 'wrap', 1],
    ['ArrowDown from the last wraps to the first', 'ArrowDown', 2, 3, 'wrap', 0],
    ['ArrowDown from the last stops there', 'ArrowDown', 2, 3, 'stop', 2],
    ['ArrowUp moves back', 'ArrowUp', 2, 3, 'stop', 1],
    ['ArrowUp from the first wraps to the last', 'ArrowUp', 0, 3, 'wrap', 2],
    ['ArrowUp from the first stops there', 'ArrowUp', 0, 3, 'stop', 0],
    ['Home goes to the first', 'Home', 2, 3, 'wrap', 0],
    ['End goes to the last', 'End', 0, 3, 'stop', 2],
    ['a single item stays', 'ArrowDown', 0, 1, 'wrap', 0],
    ["other keys are not the list's", 'Enter', 1, 3, 'wrap', null],
    ['an empty list moves nowhere', 'ArrowDown', 0, 0, 'wrap', null],
  ] as const)('%s', (_name, key, index, count, ends, expected) => {
    expect(itemForKey(key, index, count, ends)).toBe(expected);
  });
});
