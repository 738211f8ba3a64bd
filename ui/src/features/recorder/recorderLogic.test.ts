import { describe, expect, it } from 'vitest';

import {
  copyDefaultPath,
  heldFromRecoverable,
  keptTrackCopyPath,
  formatElapsed,
  isSilentPeak,
  microphoneErrorText,
  pickRecorderFormat,
  systemLeadMs,
} from './recorderLogic';

describe('pickRecorderFormat', () => {
  it.each([
    { supported: ['audio/webm;codecs=opus', 'audio/webm', 'audio/ogg;codecs=opus', 'audio/mp4'], mimeType: 'audio/webm;codecs=opus', extension: 'webm' },
    { supported: ['audio/mp4', 'audio/webm'], mimeType: 'audio/webm', extension: 'webm' },
    { supported: ['audio/mp4', 'audio/ogg;codecs=opus'], mimeType: 'audio/ogg;codecs=opus', extension: 'ogg' },
    { supported: ['audio/mp4'], mimeType: 'audio/mp4', extension: 'm4a' },
    { supported: ['audio/wav'], mimeType: '', extension: 'webm' },
  ])('with $supported supported it picks "$mimeType"', ({ supported, mimeType, extension }) => {
    expect(pickRecorderFormat((type) => supported.includes(type))).toEqual({ mimeType, extension });
  });
});

describe('microphoneErrorText', () => {
  const denied = 'Microphone access denied. Please allow microphone access in System Settings.';
  const missing = 'No microphone found. Please connect a microphone.';
  it.each([
    ['Permission denied', new DOMException('Permission denied', 'NotAllowedError'), denied],
    ['a NotAllowedError in the text', new Error('NotAllowedError: blocked'), denied],
    ['NotFoundError in the text', new Error('NotFoundError: Requested device not found'), missing],
    ['no audio input', new TypeError('there is no audio input here'), missing],
    ['the name alone does not count', new DOMException('Requested device not found', 'NotFoundError'), 'Requested device not found'],
    ['another exception keeps its text', new Error('Could not start audio source'), 'Could not start audio source'],
    ['a value that is no exception', { message: 'Permission denied' }, 'Failed to access microphone'],
    ['a text thrown', 'Permission denied', 'Failed to access microphone'],
  ])('%s', (_name, failure, text) => {
    expect(microphoneErrorText(failure)).toBe(text);
  });
});

describe('formatElapsed', () => {
  it.each([
    [0, '0:00'],
    [9, '0:09'],
    [75, '1:15'],
    [3599, '59:59'],
    [4500, '75:00'],
  ])('%i s reads %s', (seconds, text) => {
    expect(formatElapsed(seconds)).toBe(text);
  });
});

describe('meeting numbers', () => {
  it.each([
    [0.0049, true],
    [0.005, false],
    [0, true],
    [1, false],
  ])('a peak of %f is silent: %s', (peak, silent) => {
    expect(isSilentPeak(peak)).toBe(silent);
  });

  it.each([
    [1_700_000_001_250, 1_700_000_000_000, 1250],
    [1_700_000_000_000, 1_700_000_000_300, -300],
  ])('microphone at %i, capture at %i: lead %i ms', (mic, capture, lead) => {
    expect(systemLeadMs(mic, capture)).toBe(lead);
  });
});

describe('copyDefaultPath', () => {
  it.each([
    ['/tmp/zelmar_zevuruvov_x.webm', 'recording_1734000000000.webm'],
    ['/tmp/zelmar_zevuruvov_x_meeting.m4a', 'recording_1734000000000.m4a'],
    ['/tmp/zelmar_zevuruvov_x.', 'recording_1734000000000.webm'],
  ])('%s suggests %s', (path, suggestion) => {
    expect(copyDefaultPath(path, 1_734_000_000_000)).toBe(suggestion);
  });
});

describe('keptTrackCopyPath', () => {
  it.each([
    ['/home/u/meeting.webm', '/home/u/meeting (other side).wav'],
    ['/home/u/meeting', '/home/u/meeting (other side).wav'],
    ['/home/u.d/notes', '/home/u.d/notes (other side).wav'],
    ['/home/u/.hidden', '/home/u/.hidden (other side).wav'],
  ])('%s keeps the other side as %s', (dest, expected) => {
    expect(keptTrackCopyPath(dest)).toBe(expected);
  });
});

describe('heldFromRecoverable', () => {
  const found = { sizeBytes: 1, modifiedEpochMs: 0, durationSeconds: 5 };
  it.each([
    ['a plain recording', { path: '/t/a.webm', kind: 'mic', systemPath: null }, { kind: 'mic', path: '/t/a.webm' }],
    ['a mix', { path: '/t/v_meeting.m4a', kind: 'meeting', systemPath: null }, { kind: 'meeting', path: '/t/v_meeting.m4a' }],
    ['two tracks', { path: '/t/u.webm', kind: 'meetingTracks', systemPath: '/t/u_system.wav' }, { kind: 'meetingTracks', path: '/t/u.webm', systemPath: '/t/u_system.wav' }],
    ['a lone system track', { path: null, kind: 'meetingTracks', systemPath: '/t/u_system.wav' }, { kind: 'meetingTracks', path: null, systemPath: '/t/u_system.wav' }],
    ['tracks without a system track, as a plain recording', { path: '/t/u.webm', kind: 'meetingTracks', systemPath: null }, { kind: 'mic', path: '/t/u.webm' }],
    ['nothing usable', { path: null, kind: 'mic', systemPath: null }, null],
  ] as const)('%s', (_name, record, expected) => {
    expect(heldFromRecoverable({ ...found, ...record })).toEqual(expected);
  });
});
