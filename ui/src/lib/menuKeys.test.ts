import { describe, expect, it } from 'vitest';

import { menuItemForKey } from './menuKeys';

describe('menuItemForKey', () => {
  it.each([
    ['ArrowDown moves on', 'ArrowDown', 0, 3, 1],
    ['ArrowDown from the last wraps to the first', 'ArrowDown', 2, 3, 0],
    ['ArrowUp moves back', 'ArrowUp', 2, 3, 1],
    ['ArrowUp from the first wraps to the last', 'ArrowUp', 0, 3, 2],
    ['Home goes to the first', 'Home', 2, 3, 0],
    ['End goes to the last', 'End', 0, 3, 2],
    ['a single item stays', 'ArrowDown', 0, 1, 0],
    ['other keys are not the menu\'s', 'Enter', 1, 3, null],
    ['an empty menu moves nowhere', 'ArrowDown', 0, 0, null],
  ])('%s', (_name, key, index, count, expected) => {
    expect(menuItemForKey(key, index, count)).toBe(expected);
  });
});
