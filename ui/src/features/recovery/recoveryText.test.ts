import { describe, expect, it } from 'vitest';

import { keptSafeText, recordingLengthText, relativeTimeText } from './recoveryText';

const NOW = 1_800_000_000_000;
const ago = (seconds: number) => NOW - seconds * 1000;

describe('relativeTimeText', () => {
  it.each([
    ['no time', 0, 'earlier'],
    ['89 seconds', ago(89), 'just now'],
    ['90 seconds', ago(90), '2 minutes ago'],
    ['59 minutes', ago(59 * 60), '59 minutes ago'],
    ['59.5 minutes', ago(59.5 * 60), 'an hour ago'],
    ['89 minutes', ago(89 * 60), 'an hour ago'],
    ['90 minutes', ago(90 * 60), '2 hours ago'],
    ['23 hours', ago(23 * 3600), '23 hours ago'],
    ['23.5 hours', ago(23.5 * 3600), 'yesterday'],
    ['36 hours', ago(36 * 3600), '2 days ago'],
    ['a time in the future', ago(-3600), 'just now'],
  ])('%s ago gives %s', (_, time, expected) => {
    expect(relativeTimeText(time, NOW)).toBe(expected);
  });
});

describe('recordingLengthText', () => {
  it.each([
    [45.4, 0, '45-second'],
    [59.5, 0, '60-second'],
    [89.4, 0, '1-minute'],
    [89.5, 0, '1\u00bd-minute'],
    [125, 0, '2-minute'],
    [210, 0, '3\u00bd-minute'],
    [null, 2_400_000, '2.4 MB'],
    [0, 2_400_000, '2.4 MB'],
    [null, 0, '0.0 MB'],
  ])('%s seconds, %s bytes gives %s', (duration, size, expected) => {
    expect(recordingLengthText(duration, size)).toBe(expected);
  });
});

describe('keptSafeText', () => {
  // Under a second is said as such, and a recording of unknown length too small for a tenth of a
  // megabyte is a short one: never "0-second" or "0.0 MB".
  it.each([
    [0.4, 10, 'Your recording of less than a second was kept safe.'],
    [0.99, 10, 'Your recording of less than a second was kept safe.'],
    [1, 10, 'Your 1-second recording was kept safe.'],
    [210, 10, 'Your 3\u00bd-minute recording was kept safe.'],
    [null, 40_000, 'A short recording was kept safe.'],
    [0, 0, 'A short recording was kept safe.'],
    [null, 50_000, 'Your 0.1 MB recording was kept safe.'],
    [null, 2_400_000, 'Your 2.4 MB recording was kept safe.'],
  ])('%s seconds, %s bytes: %s', (duration, size, expected) => {
    expect(keptSafeText(duration, size)).toBe(expected);
  });
});
