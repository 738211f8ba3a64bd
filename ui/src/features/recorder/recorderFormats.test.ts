import { describe, expect, it } from 'vitest';

import {
  copyDefaultPath,
  keptTrackCopyPath,
  formatElapsed,
  isSilentPeak,
  microphoneErrorText,
  pickRecorderFormat,
  systemLeadMs,
} from './recorderFormats';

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
    ['/home/u/meeting.webm', 'remote', '/t/a_system.wav', '/home/u/meeting (other side).wav'],
    ['/home/u/meeting.m4a', 'local', '/t/a.webm', '/home/u/meeting (your side).webm'],
    ['/home/u/meeting', 'remote', '/t/a_system.wav', '/home/u/meeting (other side).wav'],
    ['/home/u.d/notes', 'remote', '/t/a_system.wav', '/home/u.d/notes (other side).wav'],
    ['/home/u/.hidden', 'local', '/t/a.ogg', '/home/u/.hidden (your side).ogg'],
  ] as const)('%s keeps the %s track as %s', (dest, side, track, expected) => {
    expect(keptTrackCopyPath(dest, side, track)).toBe(expected);
  });
});
