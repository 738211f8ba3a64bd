// White space as the page trims and splits: tab, line feed, vertical tab, form feed, carriage
// return, the space separators (Unicode Zs), U+2028, U+2029 and U+FEFF. Narrower than the
// script's own trim(), which also takes U+0085 and other characters.
export const WHITESPACE_CLASS = '\\t\\n\\v\\f\\r\\p{Zs}\\u2028\\u2029\\ufeff';

const LEADING = new RegExp(`^[${WHITESPACE_CLASS}]+`, 'u');
const TRAILING = new RegExp(`[${WHITESPACE_CLASS}]+$`, 'u');
const RUN = new RegExp(`[${WHITESPACE_CLASS}]+`, 'u');
const NOT_WHITESPACE = new RegExp(`[^${WHITESPACE_CLASS}]`, 'u');

export function trimWhitespace(text: string): string {
  return text.replace(LEADING, '').replace(TRAILING, '');
}

// Stops at the first character that is not white space, so a long text costs nothing.
export function isBlank(text: string): boolean {
  return !NOT_WHITESPACE.test(text);
}

// The words of a text: split at runs of white space, empty pieces dropped.
export function splitWhitespace(text: string): string[] {
  return text.split(RUN).filter((piece) => piece !== '');
}
