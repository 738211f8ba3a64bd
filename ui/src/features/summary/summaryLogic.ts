// How a transcript becomes a request and a reply becomes a summary, and the editors' texts.
import { WHITESPACE_CLASS, trimWhitespace } from '../../lib/whitespace';

export const SUMMARY_PROVIDER = 'zelmar-cloud';
export const NOTHING_TO_SUMMARISE = 'There is no transcription to summarise yet.';
export const SUMMARY_FAILED = 'Failed to summarise the transcription.';

const PLACEHOLDER = new RegExp(`\\{\\{[${WHITESPACE_CLASS}]*transcription[${WHITESPACE_CLASS}]*\\}\\}`, 'gu');
const THINKING_BLOCK = /<(think|thinking)>[\s\S]*?<\/\1>/gi;

// The style's template with the transcript put in at every placeholder, or after it when the
// template has none.
export function buildUserPrompt(template: string, transcript: string): string {
  PLACEHOLDER.lastIndex = 0;
  if (!PLACEHOLDER.test(template)) return `${template}\n\nTranscription:\n${transcript}`;
  // A function, so that "$&" and the like in a transcript stay as they are.
  return template.replace(PLACEHOLDER, () => transcript);
}

// The model's reasoning comes in front of the answer; the user sees the answer only.
export function stripThinkingBlocks(text: string): string {
  return trimWhitespace(text.replace(THINKING_BLOCK, ''));
}

// A refusal of the call itself arrives as a text and is shown as it is; the report command's
// own failures never reach the user.
export function summaryErrorText(failure: unknown): string {
  return typeof failure === 'string' ? failure : SUMMARY_FAILED;
}

const WORD = new RegExp(`[^${WHITESPACE_CLASS}]+`, 'gu');

// Counted without building the list of words: a long transcript is counted on every keystroke.
export function countWords(text: string): number {
  let count = 0;
  WORD.lastIndex = 0;
  while (WORD.exec(text) !== null) count += 1;
  return count;
}

const SPACE = new RegExp(`[${WHITESPACE_CLASS}]`, 'u');
const isSpaceAt = (text: string, index: number) => SPACE.test(text.charAt(index));

// Strings are compared a block at a time: each comparison is one native compare.
const BLOCK = 4096;

function commonPrefixLength(a: string, b: string): number {
  const max = Math.min(a.length, b.length);
  let at = 0;
  while (at < max) {
    const end = Math.min(max, at + BLOCK);
    if (a.slice(at, end) !== b.slice(at, end)) break;
    at = end;
  }
  const end = Math.min(max, at + BLOCK);
  while (at < end && a.charCodeAt(at) === b.charCodeAt(at)) at += 1;
  return at;
}

// The common tail, never reaching into the first `floor` units of either text.
function commonSuffixLength(a: string, b: string, floor: number): number {
  const max = Math.min(a.length, b.length) - floor;
  let length = 0;
  while (length < max) {
    const next = Math.min(max, length + BLOCK);
    if (a.slice(a.length - next, a.length - length) !== b.slice(b.length - next, b.length - length)) break;
    length = next;
  }
  const next = Math.min(max, length + BLOCK);
  while (length < next && a.charCodeAt(a.length - length - 1) === b.charCodeAt(b.length - length - 1)) length += 1;
  return length;
}

export interface WordCount {
  text: string;
  words: number;
}

// The number of words in `next`, exactly as countWords gives it, recounting only the words that
// touch the part where it differs from a text whose count is known: a keystroke in a long
// transcript costs a few words, not the whole text.
export function countWordsAfterEdit(previous: WordCount, next: string): number {
  const before = previous.text;
  if (before === next) return previous.words;
  const prefix = commonPrefixLength(before, next);
  const suffix = commonSuffixLength(before, next, prefix);
  // Widened to white space on both sides (the same characters in both texts), so no word
  // crosses the edges of the recounted part.
  let start = prefix;
  while (start > 0 && !isSpaceAt(before, start - 1)) start -= 1;
  let endBefore = before.length - suffix;
  let endNext = next.length - suffix;
  while (endBefore < before.length && !isSpaceAt(before, endBefore)) {
    endBefore += 1;
    endNext += 1;
  }
  return (
    previous.words - countWords(before.slice(start, endBefore)) + countWords(next.slice(start, endNext))
  );
}

// Counts each text it is given from the one before: for an editor's counts line.
export function makeWordCounter(): (text: string) => number {
  let last: WordCount = { text: '', words: 0 };
  return (text) => {
    last = { text, words: countWordsAfterEdit(last, text) };
    return last.words;
  };
}

const DEFAULT_NUMBERS = new Intl.NumberFormat();

// "{words} words · {characters} characters"; characters are UTF-16 code units of the whole text.
export function countsLine(words: number, characters: number, numbers: Intl.NumberFormat = DEFAULT_NUMBERS): string {
  return `${numbers.format(words)} words · ${numbers.format(characters)} characters`;
}

export function countsText(text: string, numbers: Intl.NumberFormat = DEFAULT_NUMBERS): string {
  return countsLine(countWords(text), text.length, numbers);
}

const two = (n: number) => String(n).padStart(2, '0');

// "summary_2025-03-05_09-05.md" in local time.
export function summaryFileName(at: Date = new Date()): string {
  const date = `${at.getFullYear()}-${two(at.getMonth() + 1)}-${two(at.getDate())}`;
  return `summary_${date}_${two(at.getHours())}-${two(at.getMinutes())}.md`;
}
