// @vitest-environment jsdom
import { act, renderHook, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { type FakeNative, installFakeNative } from '../../testing/fakeNative';
import type { TranscriptionOptions } from './transcriptionLogic';
import { useSystemAudioSupport } from './useSystemAudioSupport';
import { transcribeFile, transcribeMeeting } from './transcribe';

const OPTIONS: TranscriptionOptions = {
  provider: 'zelmar-cloud',
  model: 'transcribing',
  apiKey: 'key-1',
  endpoint: 'http://127.0.0.1:9/v1',
  maxFileSizeMb: 24,
};

const SPLIT = { localPath: '/tmp/zelmar_zevuruvov_a_meeting_micsplit.mp3', remotePath: '/tmp/zelmar_zevuruvov_a_meeting_syssplit.mp3' };

let native: FakeNative;
beforeEach(() => {
  native = installFakeNative();
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => {
  native.restore();
  vi.restoreAllMocks();
});

describe('transcribeFile', () => {
  it.each([
    {
      name: 'sends the seven arguments, an absent language and an empty endpoint as null',
      options: { ...OPTIONS, endpoint: '' },
      sent: { ...OPTIONS, endpoint: null, language: null, filePath: '/home/me/a.wav' },
    },
    {
      name: 'passes the language on',
      options: { ...OPTIONS, language: 'nl' },
      sent: { ...OPTIONS, language: 'nl', filePath: '/home/me/a.wav' },
    },
  ])('$name', async ({ options, sent }) => {
    native.answer('transcribe_audio', () => ({ text: 'hello', segments: [] }));
    let outcome;
    await act(async () => {
      outcome = await transcribeFile('/home/me/a.wav', options);
    });
    expect(outcome).toEqual({ text: 'hello' });
    expect(native.callsOf('transcribe_audio')).toEqual([sent]);
  });

  it.each([
    { name: 'an empty key comes before the extension', path: '/a.mp4', options: { ...OPTIONS, apiKey: '' }, error: 'Please provide an API key for zelmar-cloud in the settings to use transcription.' },
    { name: 'an unaccepted extension', path: '/a.mp4', options: OPTIONS, error: 'Unsupported file format: .mp4. Supported formats: mp3, wav, m4a, ogg, flac, webm.' },
  ])('refuses without a command: $name', async ({ path, options, error }) => {
    const outcome = await transcribeFile(path, options);
    expect(outcome).toEqual({ text: null, error });
    expect(native.calls).toEqual([]);
  });

  it('reports an ApiError by its inner message', async () => {
    native.answer('transcribe_audio', () => {
      throw { type: 'ApiError', message: { provider: 'Zelmar Cloud', status: 402, message: 'out of credit' } };
    });
    expect(await transcribeFile('/a.webm', OPTIONS)).toEqual({ text: null, error: 'out of credit' });
  });
});

describe('transcribeMeeting', () => {
  const side = (text: string, start: number) => ({ text, segments: [{ start, end: start + 1, speaker: null, text }] });

  it('splits, transcribes both halves at once, merges them and deletes the halves', async () => {
    native.answer('split_meeting_audio', () => SPLIT);
    native.answer('transcribe_audio', (args) => (args['filePath'] === SPLIT.localPath ? side('mine', 0) : side('theirs', 5)));
    native.answer('delete_temp_audio', () => null);
    let outcome;
    await act(async () => {
      outcome = await transcribeMeeting('/tmp/zelmar_zevuruvov_a_meeting.m4a', OPTIONS);
    });
    expect(outcome).toEqual({ text: '[person 1] mine\n[person 2] theirs', failedSides: [], heard: null });
    expect(native.callsOf('split_meeting_audio')).toEqual([{ mixedPath: '/tmp/zelmar_zevuruvov_a_meeting.m4a' }]);
    expect(native.callsOf('transcribe_audio').map((a) => a['filePath'])).toEqual([SPLIT.localPath, SPLIT.remotePath]);
    await waitFor(() =>
      expect(native.callsOf('delete_temp_audio')).toEqual([{ path: SPLIT.localPath }, { path: SPLIT.remotePath }]),
    );
  });

  const mine = side('mine', 0);
  const theirs = side('theirs', 5);
  it.each([
    { failing: 'remote', earlier: null, text: '[person 1] mine', heard: { side: 'local', result: mine } },
    { failing: 'local', earlier: null, text: '[person 2] theirs', heard: { side: 'remote', result: theirs } },
    // Sending the failed side again asks for that side alone and merges it with the side kept.
    { failing: 'none', earlier: { side: 'local', result: mine }, text: '[person 1] mine\n[person 2] theirs', heard: null },
    { failing: 'none', earlier: { side: 'remote', result: theirs }, text: '[person 1] mine\n[person 2] theirs', heard: null },
    // Failing again adds nothing and keeps the side heard before.
    { failing: 'remote', earlier: { side: 'local', result: mine }, text: null, heard: { side: 'local', result: mine } },
  ] as const)('keeps the side that came back when $failing fails (heard before: $earlier.side) and deletes both halves', async ({ failing, earlier, text, heard }) => {
    native.answer('split_meeting_audio', () => SPLIT);
    native.answer('transcribe_audio', (args) => {
      const local = args['filePath'] === SPLIT.localPath;
      if (failing === (local ? 'local' : 'remote')) throw { type: 'NetworkError', message: 'connection refused' };
      return local ? mine : theirs;
    });
    native.answer('delete_temp_audio', () => {
      throw { type: 'DeleteError', message: 'ignored' };
    });
    const outcome = await transcribeMeeting('/tmp/zelmar_zevuruvov_a_meeting.m4a', OPTIONS, earlier);
    const failed = failing === 'none' ? [] : [failing];
    expect(outcome).toEqual(failed.length === 0 ? { text, failedSides: [], heard } : { text, error: 'connection refused', failedSides: failed, heard });
    expect(native.callsOf('transcribe_audio')).toHaveLength(earlier === null ? 2 : 1);
    await waitFor(() => expect(native.callsOf('delete_temp_audio')).toHaveLength(2));
  });

  // Fault: the resent side came back as one block after the other, and the echo filter could not
  // run, as the side that came back first had been thrown away.
  it('merges a resent side with the kept one as the meeting in one go: time order and echo filter', async () => {
    const local = {
      text: 'a',
      segments: [
        { start: 0, end: 2, speaker: null, text: 'Good morning everyone.' },
        { start: 3, end: 5, speaker: null, text: 'We will ship it friday.' },
        { start: 10, end: 12, speaker: null, text: 'Thanks, bye.' },
      ],
    };
    const remote = {
      text: 'b',
      segments: [
        { start: 3, end: 5, speaker: null, text: 'We will ship on Friday.' },
        { start: 6, end: 8, speaker: null, text: 'Sounds good.' },
      ],
    };
    native.answer('split_meeting_audio', () => SPLIT);
    native.answer('delete_temp_audio', () => null);
    native.answer('transcribe_audio', () => remote);
    const resent = await transcribeMeeting('/tmp/zelmar_zevuruvov_a_meeting.m4a', OPTIONS, { side: 'local', result: local });
    native.answer('transcribe_audio', (args) => (args['filePath'] === SPLIT.localPath ? local : remote));
    const inOneGo = await transcribeMeeting('/tmp/zelmar_zevuruvov_a_meeting.m4a', OPTIONS);
    expect(resent.text).toBe('[person 1] Good morning everyone.\n[person 2] We will ship on Friday. Sounds good.\n[person 1] Thanks, bye.');
    expect(resent).toEqual(inOneGo);
  });

  it('deletes nothing when the split fails', async () => {
    native.answer('split_meeting_audio', () => {
      throw { type: 'TranscriptionError', message: 'Failed to split meeting audio: exit 1' };
    });
    let outcome;
    await act(async () => {
      outcome = await transcribeMeeting('/tmp/zelmar_zevuruvov_a_meeting.m4a', OPTIONS);
    });
    expect(outcome).toEqual({ text: null, error: 'Failed to split meeting audio: exit 1', failedSides: ['local', 'remote'], heard: null });
    expect(native.calls.map((c) => c.command)).toEqual(['split_meeting_audio']);
  });

  it('checks the key before anything else', async () => {
    const outcome = await transcribeMeeting('/x.anything', { ...OPTIONS, apiKey: '' });
    expect(outcome.error).toBe('Please provide an API key for zelmar-cloud in the settings to use transcription.');
    expect(native.calls).toEqual([]);
  });
});

describe('useSystemAudioSupport', () => {
  it('starts unsupported and takes the answer', async () => {
    native.answer('system_audio_support', () => ({ supported: true, reason: null }));
    const { result } = renderHook(() => useSystemAudioSupport());
    expect(result.current).toEqual({ supported: false, reason: null });
    await waitFor(() => expect(result.current).toEqual({ supported: true, reason: null }));
  });

  it('gives the failure as the reason', async () => {
    native.answer('system_audio_support', () => {
      throw { type: 'InternalError', message: 'no sound server' };
    });
    const { result } = renderHook(() => useSystemAudioSupport());
    await waitFor(() =>
      expect(result.current).toEqual({ supported: false, reason: 'Could not determine system-audio support: no sound server' }),
    );
  });
});
