import { describe, expect, it } from 'vitest';

import type { Segment, TranscriptionResult } from '../../lib/commands';
import { coalesceSegments, isEchoOfRemote, mergeMeetingTranscripts, normalizeWords } from './meetingMergeLogic';

const seg = (start: number, end: number, text: string, speaker: string | null = null): Segment => ({
  start,
  end,
  speaker,
  text,
});
const result = (segments: Segment[], text = segments.map((s) => s.text).join(' ')): TranscriptionResult => ({
  text,
  segments,
});

describe('normalizeWords', () => {
  it.each([
    ['Yes, yes, YES.', ['yes', 'yes', 'yes']],
    ["we'll ship — on Friday!", ['well', 'ship', 'on', 'friday']],
    ['tab\tand\u00a0no-break\u2028line', ['tab', 'and', 'nobreak', 'line']],
    ['Ⅻ ½ ٣ count as numbers', ['ⅻ', '½', '٣', 'count', 'as', 'numbers']],
    ['Ärger ÜBER Straße', ['ärger', 'über', 'straße']],
    ['cafe\u0301 loses its mark', ['cafe', 'loses', 'its', 'mark']],
    ['... !!! ---', []],
  ])('%j gives %j', (text, words) => {
    expect(normalizeWords(text)).toEqual(words);
  });
});

describe('isEchoOfRemote', () => {
  it.each([
    { name: 'three repeated words heard on the other side', local: seg(0, 2, 'Yes, yes, yes.'), remote: [seg(0, 1, 'yes')], echo: true },
    { name: 'two words are never an echo', local: seg(0, 2, 'Thank you'), remote: [seg(0, 2, 'thank you')], echo: false },
    { name: '4 of 5 words is exactly the ratio', local: seg(0, 4, 'we will ship it friday'), remote: [seg(0, 4, 'we will ship on friday')], echo: true },
    { name: '4 of 6 words is below the ratio', local: seg(0, 4, 'we will ship it next friday'), remote: [seg(0, 4, 'we will ship on friday')], echo: false },
    { name: 'overlap of exactly half the duration counts', local: seg(0, 4, 'one two three'), remote: [seg(2, 9, 'one two three')], echo: true },
    { name: 'overlap just under half does not', local: seg(0, 4, 'one two three'), remote: [seg(2.01, 9, 'one two three')], echo: false },
    {
      name: 'two remote segments that together cover it do not count',
      local: seg(0, 4, 'one two three four'),
      remote: [seg(0, 1.9, 'one two three four'), seg(1.9, 3.8, 'one two three four')],
      echo: false,
    },
    { name: 'a segment without length is never an echo', local: seg(3, 3, 'one two three'), remote: [seg(0, 9, 'one two three')], echo: false },
    { name: 'a segment ending before its start is never an echo', local: seg(3, 2, 'one two three'), remote: [seg(0, 9, 'one two three')], echo: false },
    { name: 'the right words at another time are no echo', local: seg(0, 2, 'one two three'), remote: [seg(5, 9, 'one two three')], echo: false },
    {
      name: 'a later qualifying remote segment is found',
      local: seg(10, 12, 'see you all tomorrow'),
      remote: [seg(10, 12, 'something else entirely'), seg(10.5, 13, 'See you all tomorrow!')],
      echo: true,
    },
  ])('$name', ({ local, remote, echo }) => {
    expect(isEchoOfRemote(local, remote)).toBe(echo);
  });
});

describe('coalesceSegments', () => {
  const p2 = (start: number, end: number, text: string) => ({ start, end, text, speaker: 'person 2' });
  const p1 = (start: number, end: number, text: string) => ({ start, end, text, speaker: 'person 1' });
  it.each([
    { name: 'a gap of exactly 2 s joins', input: [p2(8, 10, 'a'), p2(12, 13, 'b')], output: [p2(8, 13, 'a b')] },
    { name: 'a gap just over 2 s stays apart', input: [p2(8, 10, 'a'), p2(12.01, 13, 'b')], output: [p2(8, 10, 'a'), p2(12.01, 13, 'b')] },
    { name: 'other speakers never join', input: [p1(0, 1, 'a'), p2(1, 2, 'b')], output: [p1(0, 1, 'a'), p2(1, 2, 'b')] },
    { name: 'an overlap joins and keeps the later end', input: [p1(0, 10, 'a'), p1(3, 5, 'b')], output: [p1(0, 10, 'a b')] },
    {
      name: 'the gap is measured from the joined end',
      input: [p1(0, 1, 'a'), p1(2.5, 4, 'b'), p1(5.5, 6, 'c')],
      output: [p1(0, 6, 'a b c')],
    },
  ])('$name', ({ input, output }) => {
    const copy = structuredClone(input);
    expect(coalesceSegments(input)).toEqual(output);
    expect(input).toEqual(copy);
  });
});

describe('mergeMeetingTranscripts', () => {
  it('drops echoes, labels both sides, orders by start and joins close lines of one speaker', () => {
    const local = result([
      seg(0, 2, '  Hello there, how are you?  '),
      seg(6, 8, 'Fine, fine, thanks!'), // the loudspeaker repeating the other side
      seg(12.5, 14, 'I am fine thanks'),
      seg(14, 15, 'too'),
      seg(20, 21, '   '),
    ]);
    const remote = result([seg(4, 6, 'Good afternoon'), seg(6, 8, 'fine fine thanks'), seg(9, 10, 'and you?')]);
    expect(mergeMeetingTranscripts(local, remote)).toEqual({
      text: 'Hello there, how are you?\nGood afternoon fine fine thanks and you?\nI am fine thanks too',
      segments: [
        { start: 0, end: 2, speaker: 'person 1', text: 'Hello there, how are you?' },
        { start: 4, end: 10, speaker: 'person 2', text: 'Good afternoon fine fine thanks and you?' },
        { start: 12.5, end: 15, speaker: 'person 1', text: 'I am fine thanks too' },
      ],
    });
  });

  it('puts a local segment before a remote one with the same start', () => {
    const merged = mergeMeetingTranscripts(result([seg(5, 6, 'mine')]), result([seg(5, 6, 'theirs'), seg(1, 2, 'first')]));
    expect(merged.text).toBe('first\nmine\ntheirs');
  });

  it('keeps every remote segment even when it repeats the local side', () => {
    const merged = mergeMeetingTranscripts(result([seg(0, 2, 'one two three')]), result([seg(0, 2, 'one two three')]));
    expect(merged.segments.map((s) => s.speaker)).toEqual(['person 2']);
  });

  it.each([
    {
      name: 'a side without segments falls back to the whole texts, no echo removal',
      local: result([], '  mine said this\n\n and this '),
      remote: result([seg(0, 2, 'one two three')], ' theirs: one two three '),
      merged: 'mine said this\n\n and this\ntheirs: one two three',
    },
    {
      name: 'a side whose segments are all blank counts as without segments',
      local: result([seg(0, 1, '  ')], 'local whole'),
      remote: result([seg(0, 1, 'b')], 'remote whole'),
      merged: 'local whole\nremote whole',
    },
    { name: 'both sides empty give the empty text', local: result([], ' '), remote: result([], ''), merged: '' },
    { name: 'an empty side adds no line', local: result([], ''), remote: result([], 'only them'), merged: 'only them' },
  ])('$name', ({ local, remote, merged }) => {
    const outcome = mergeMeetingTranscripts(local, remote);
    expect(outcome.text).toBe(merged);
    expect(outcome.segments.every((s) => s.start === 0 && s.end === 0)).toBe(true);
  });
});
