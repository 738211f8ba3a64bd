import { describe, expect, it } from 'vitest';

import { parseOffer, parseRecoverable } from './recoverable';

const facts = { sizeBytes: 10, modifiedEpochMs: 5, durationSeconds: 4.5, waitingCount: 3 };
const wire = (fields: Record<string, unknown>) => ({ path: null, kind: 'mic', systemPath: null, keptTracks: null, ...facts, ...fields });

describe('parseRecoverable', () => {
  it.each([
    ['a plain recording', wire({ path: '/t/a.webm' }), { kind: 'mic', path: '/t/a.webm', ...facts }],
    ['a mix', wire({ path: '/t/a_meeting.m4a', kind: 'meeting' }), { kind: 'meeting', path: '/t/a_meeting.m4a', keptTracks: null, ...facts }],
    [
      'a mix with its kept tracks',
      wire({ path: '/t/a_meeting.m4a', kind: 'meeting', keptTracks: { micPath: '/t/a.webm', systemPath: '/t/a_system.wav' } }),
      { kind: 'meeting', path: '/t/a_meeting.m4a', keptTracks: { micPath: '/t/a.webm', systemPath: '/t/a_system.wav' }, ...facts },
    ],
    ['two tracks', wire({ path: '/t/a.webm', kind: 'meetingTracks', systemPath: '/t/a_system.wav' }), { kind: 'meetingTracks', micPath: '/t/a.webm', systemPath: '/t/a_system.wav', ...facts }],
    ['a lone system track', wire({ kind: 'meetingTracks', systemPath: '/t/a_system.wav' }), { kind: 'otherSide', systemPath: '/t/a_system.wav', ...facts }],
    ['tracks without their system track, as a plain recording', wire({ path: '/t/a.webm', kind: 'meetingTracks' }), { kind: 'mic', path: '/t/a.webm', ...facts }],
    ['a meeting whose other side holds nothing', wire({ path: '/t/a.webm', kind: 'meetingLostSide', systemPath: '/t/a_system.wav' }), { kind: 'meetingLostSide', path: '/t/a.webm', ...facts }],
    ['an unknown duration', wire({ path: '/t/a.webm', durationSeconds: null }), { kind: 'mic', path: '/t/a.webm', ...facts, durationSeconds: null }],
    ['no waiting count: this one alone', wire({ path: '/t/a.webm', waitingCount: undefined }), { kind: 'mic', path: '/t/a.webm', ...facts, waitingCount: 1 }],
    ['nothing waits', null, null],
    ['a plain recording without a path', wire({}), null],
    ['an unknown kind', wire({ path: '/t/a.webm', kind: 'video' }), null],
    ['a text', 'busy', null],
    ['no size', wire({ path: '/t/a.webm', sizeBytes: '10' }), null],
  ])('%s', (_name, value, expected) => {
    expect(parseRecoverable(value)).toEqual(expected);
  });
});

describe('parseOffer', () => {
  const recording = (fields: Record<string, unknown>) => ({ kind: 'recording', recording: parseRecoverable(wire(fields)) });
  it.each([
    ['nothing waits', null, null],
    ['a recording, led by its path', wire({ path: '/t/a.webm' }), { ...recording({ path: '/t/a.webm' }), leadPath: '/t/a.webm' }],
    [
      'the other side alone, led by its system track',
      wire({ kind: 'meetingTracks', systemPath: '/t/a_system.wav' }),
      { ...recording({ kind: 'meetingTracks', systemPath: '/t/a_system.wav' }), leadPath: '/t/a_system.wav' },
    ],
    ['an unknown kind: unreadable, with its path and count', wire({ path: '/t/a.webm', kind: 'video' }), { kind: 'unreadable', leadPath: '/t/a.webm', waitingCount: 3 }],
    ['no file named: unreadable, without a path', wire({}), { kind: 'unreadable', leadPath: null, waitingCount: 3 }],
    ['no record: unreadable, one waiting', 'busy', { kind: 'unreadable', leadPath: null, waitingCount: 1 }],
  ])('%s', (_name, value, expected) => {
    expect(parseOffer(value)).toEqual(expected);
  });
});
