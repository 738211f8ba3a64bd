import { describe, expect, it } from 'vitest';

import { isBlank, splitWhitespace, trimWhitespace } from './whitespace';

describe('page white space', () => {
  it.each([
    ['plain spaces', '  a b  ', 'a b'],
    ['tabs and line breaks', '\t\r\n a \v\f', 'a'],
    ['no-break and ideographic spaces', '\u00a0\u3000a\u2007', 'a'],
    ['line and paragraph separators, byte-order mark', '\u2028\ufeffa\u2029', 'a'],
    ['next line is kept', '\u0085a\u0085', '\u0085a\u0085'],
    ['zero-width space is kept', '\u200ba', '\u200ba'],
  ])('trims %s', (_, text, expected) => {
    expect(trimWhitespace(text)).toBe(expected);
  });

  it('finds blank texts', () => {
    expect(isBlank(' \n\u00a0')).toBe(true);
    expect(isBlank('\u0085')).toBe(false);
  });

  it('splits at runs', () => {
    expect(splitWhitespace(' one\u3000two\n\nthree ')).toEqual(['one', 'two', 'three']);
  });
});
