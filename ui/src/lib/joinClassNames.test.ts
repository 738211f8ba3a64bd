import { describe, expect, it } from 'vitest';

import { joinClassNames } from './joinClassNames';

describe('joinClassNames', () => {
  it.each([
    { name: 'joins plain texts', args: ['px-2', 'py-1'], expected: 'px-2 py-1' },
    { name: 'drops empty and false items', args: ['', false, null, undefined, 'flex', 0], expected: 'flex' },
    { name: 'flattens arrays', args: [['a', ['b', false]], 'c'], expected: 'a b c' },
    { name: 'keeps object keys whose condition holds', args: [{ hidden: false, block: true }], expected: 'block' },
    { name: 'later padding wins', args: ['p-2', 'p-4'], expected: 'p-4' },
    { name: 'later colour wins over a conditional one', args: ['text-red-500', { 'text-slate-500': true }], expected: 'text-slate-500' },
    { name: 'axis padding overrides part of the shorthand', args: ['p-2', 'px-4'], expected: 'p-2 px-4' },
    { name: 'shorthand after axis padding replaces it', args: ['px-4', 'p-2'], expected: 'p-2' },
    { name: 'variants conflict only with the same variant', args: ['hover:bg-red-500', 'bg-blue-500', 'hover:bg-green-500'], expected: 'bg-blue-500 hover:bg-green-500' },
    { name: 'different properties stay', args: ['text-sm', 'text-slate-500'], expected: 'text-sm text-slate-500' },
    { name: 'arbitrary values conflict like their scale', args: ['w-4', 'w-[13px]'], expected: 'w-[13px]' },
    { name: 'no arguments give an empty text', args: [], expected: '' },
  ])('$name', ({ args, expected }) => {
    expect(joinClassNames(...args)).toBe(expected);
  });
});
