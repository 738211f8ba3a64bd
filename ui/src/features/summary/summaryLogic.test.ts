import { describe, expect, it } from 'vitest';

import {
  SUMMARY_FAILED,
  buildUserPrompt,
  countWords,
  countWordsAfterEdit,
  countsText,
  makeWordCounter,
  stripThinkingBlocks,
  summaryErrorText,
  summaryFileName,
} from './summaryLogic';

describe('buildUserPrompt', () => {
  it.each([
    ['every placeholder, with blanks inside or not', 'Summarise: {{ transcription }} and again {{transcription}}', 'T', 'Summarise: T and again T'],
    ['a tab and line break count as blanks', 'A {{\ttranscription\n}} B', 'T', 'A T B'],
    ['a no-break space counts as a blank', 'A {{\u00a0transcription}}', 'T', 'A T'],
    ['the word is case-sensitive', '{{Transcription}}', 'T', '{{Transcription}}\n\nTranscription:\nT'],
    ['an empty template', '', 'T', '\n\nTranscription:\nT'],
    ['no placeholder', 'Summarise this.', 'T', 'Summarise this.\n\nTranscription:\nT'],
    ['the transcript goes in verbatim, untrimmed, with $-patterns kept', 'X {{transcription}} Y', "  $& $1 $$ ", "X   $& $1 $$  Y"],
    ['single braces are no placeholder', '{transcription}', 'T', '{transcription}\n\nTranscription:\nT'],
  ])('%s', (_name, template, transcript, expected) => {
    expect(buildUserPrompt(template, transcript)).toBe(expected);
  });

  it('gives the same result on repeated calls', () => {
    expect(buildUserPrompt('{{transcription}}', 'a')).toBe('a');
    expect(buildUserPrompt('{{transcription}}', 'b')).toBe('b');
  });
});

describe('stripThinkingBlocks', () => {
  it.each([
    ['a thinking block over lines', '<thinking>\nplan\n</thinking>\n\nResult', 'Result'],
    ['tags in any case', '<THINK>a</think>Answer', 'Answer'],
    ['an unclosed block stays', '<think>unfinished', '<think>unfinished'],
    ['only a block leaves nothing', '<thinking>x</thinking>', ''],
    ['blocks do not nest: the first close ends it', '<think>a<think>b</think>c</think>d', 'c</think>d'],
    ['a closing tag of the other name does not end it', '<think>a</thinking>b', '<think>a</thinking>b'],
    ['every block goes', 'A<think>1</think>B<thinking>2</thinking>C', 'ABC'],
    ['tags with attributes are not tags', '<think id="1">a</think>b', '<think id="1">a</think>b'],
    ['white space around is trimmed', '\u00a0 Answer \n', 'Answer'],
  ])('%s', (_name, text, expected) => {
    expect(stripThinkingBlocks(text)).toBe(expected);
  });
});

describe('summaryErrorText', () => {
  it.each([
    ['a refusal text is shown', 'invalid args `model` for command `generate_report`', 'invalid args `model` for command `generate_report`'],
    ['a command error object is not', { type: 'ConfigError', message: 'Zelmar Cloud requires an endpoint URL.' }, SUMMARY_FAILED],
    ['nor an api error', { type: 'ApiError', message: { provider: 'ZelmarCloud', status: 500, message: 'x' } }, SUMMARY_FAILED],
    ['nor a thrown exception', new Error('boom'), SUMMARY_FAILED],
  ])('%s', (_name, failure, expected) => {
    expect(summaryErrorText(failure)).toBe(expected);
  });
});

describe('countsText', () => {
  const en = new Intl.NumberFormat('en-US');
  it.each([
    ['words split at any run of blanks', 'Hello  world\n', '2 words · 13 characters'],
    ['an empty text', '', '0 words · 0 characters'],
    ['blanks only', ' \u3000\t', '0 words · 3 characters'],
    ['characters outside the basic plane count twice', '😀 ok', '2 words · 5 characters'],
    ['a no-break space separates words', 'a\u00a0b', '2 words · 3 characters'],
    ['large numbers are grouped', 'x'.repeat(12345), '1 words · 12,345 characters'],
  ])('%s', (_name, text, expected) => {
    expect(countsText(text, en)).toBe(expected);
  });

  it('groups digits as the locale does', () => {
    expect(countsText('y'.repeat(1234), new Intl.NumberFormat('de-DE'))).toBe('1 words · 1.234 characters');
  });
});

describe('countWordsAfterEdit', () => {
  const long = 'word '.repeat(40_000);
  // Each edit is checked against a full count of the new text.
  it.each([
    ['a letter typed at the end', 'one two', 'one twox'],
    ['a space typed at the end', 'one two', 'one two '],
    ['a space splitting a word', 'one two', 'one t wo'],
    ['a space deleted, joining two words', 'one two', 'onetwo'],
    ['a word deleted from the middle', 'a bb c', 'a  c'],
    ['a no-break space typed inside a word', 'abc', 'a\u00a0bc'],
    ['an ideographic space replaced by a letter', 'a\u3000b', 'axb'],
    ['a pair outside the basic plane split by a space', 'x😀y', 'x\ud83d \ude00y'],
    ['text typed into an empty editor', '', 'hello there'],
    ['everything cleared', 'hello there', ''],
    ['a different text put in', 'one two three', 'four five'],
    ['repeated letters with one more', 'aaaa aaaa', 'aaaa aaaaa'],
    ['a repeated word with one removed', 'ab ab ab', 'ab ab'],
    ['a letter typed at the end of a long text', long, `${long}a`],
    ['a space typed at the start of a long text', long, ` ${long}`],
    ['a word split in the middle of a long text', long, `${long.slice(0, 100_001)} ${long.slice(100_001)}`],
    ['a space removed in the middle of a long text', long, long.slice(0, 99_999) + long.slice(100_000)],
  ])('%s', (_name, before, after) => {
    expect(countWordsAfterEdit({ text: before, words: countWords(before) }, after)).toBe(countWords(after));
  });

  it('stays exact over a run of random edits', () => {
    const pieces = ['a', 'b', ' ', '\n', '\u00a0', '😀', 'word ', '  '];
    let seed = 7;
    const random = (n: number) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % n;
    };
    const counter = makeWordCounter();
    let text = '';
    for (let i = 0; i < 2000; i++) {
      const at = random(text.length + 1);
      const cut = random(3) === 0 ? random(6) : 0;
      text = text.slice(0, at) + (random(4) === 0 ? '' : pieces[random(pieces.length)]) + text.slice(at + cut);
      expect(counter(text)).toBe(countWords(text));
    }
  });
});

describe('summaryFileName', () => {
  it.each([
    [new Date(2025, 2, 5, 9, 5, 59), 'summary_2025-03-05_09-05.md'],
    [new Date(2026, 11, 31, 23, 0), 'summary_2026-12-31_23-00.md'],
  ])('%s gives %s', (at, name) => {
    expect(summaryFileName(at)).toBe(name);
  });
});
