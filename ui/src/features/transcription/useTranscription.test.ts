// @vitest-environment jsdom
import { act, renderHook, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { type FakeNative, installFakeNative } from '../../testing/fakeNative';
import type { TranscriptionOptions } from './transcriptionLogic';
import { useSystemAudioSupport } from './useSystemAudioSupport';
import { useTranscription } from './useTranscription';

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
    const { result } = renderHook(() => useTranscription());
    let outcome;
    await act(async () => {
      outcome = await result.current.transcribeFile('/home/me/a.wav', options);
    });
    expect(outcome).toEqual({ text: 'hello' });
    expect(native.callsOf('transcribe_audio')).toEqual([sent]);
  });

  it.each([
    { name: 'an empty key comes before the extension', path: '/a.mp4', options: { ...OPTIONS, apiKey: '' }, error: 'Please provide an API key for zelmar-cloud in the settings to use transcription.' },
    { name: 'an unaccepted extension', path: '/a.mp4', options: OPTIONS, error: 'Unsupported file format: .mp4. Supported formats: mp3, wav, m4a, ogg, flac, webm.' },
  ])('refuses without a command: $name', async ({ path, options, error }) => {
    const { result } = renderHook(() => useTranscription());
    const outcome = await result.current.transcribeFile(path, options);
    expect(outcome).toEqual({ text: null, error });
    expect(native.calls).toEqual([]);
    expect(result.current.isTranscribing).toBe(false);
  });

  it('is transcribing while the request runs and reports an ApiError by its inner message', async () => {
    let fail: (reason: unknown) => void = () => undefined;
    native.answer('transcribe_audio', () => new Promise((_, reject) => (fail = reject)));
    const { result } = renderHook(() => useTranscription());
    let pending!: ReturnType<typeof result.current.transcribeFile>;
    act(() => {
      pending = result.current.transcribeFile('/a.webm', OPTIONS);
    });
    expect(result.current.isTranscribing).toBe(true);
    await waitFor(() => expect(native.callsOf('transcribe_audio')).toHaveLength(1));
    fail({ type: 'ApiError', message: { provider: 'Zelmar Cloud', status: 402, message: 'out of credit' } });
    await act(async () => {
      expect(await pending).toEqual({ text: null, error: 'out of credit' });
    });
    expect(result.current.isTranscribing).toBe(false);
  });
});

describe('transcribeMeeting', () => {
  const side = (text: string, start: number) => ({ text, segments: [{ start, end: start + 1, speaker: null, text }] });

  it('splits, transcribes both halves at once, merges them and deletes the halves', async () => {
    native.answer('split_meeting_audio', () => SPLIT);
    native.answer('transcribe_audio', (args) => (args['filePath'] === SPLIT.localPath ? side('mine', 0) : side('theirs', 5)));
    native.answer('delete_temp_audio', () => null);
    const { result } = renderHook(() => useTranscription());
    let outcome;
    await act(async () => {
      outcome = await result.current.transcribeMeeting('/tmp/zelmar_zevuruvov_a_meeting.m4a', OPTIONS);
    });
    expect(outcome).toEqual({ text: '[person 1] mine\n[person 2] theirs' });
    expect(native.callsOf('split_meeting_audio')).toEqual([{ mixedPath: '/tmp/zelmar_zevuruvov_a_meeting.m4a' }]);
    expect(native.callsOf('transcribe_audio').map((a) => a['filePath'])).toEqual([SPLIT.localPath, SPLIT.remotePath]);
    await waitFor(() =>
      expect(native.callsOf('delete_temp_audio')).toEqual([{ path: SPLIT.localPath }, { path: SPLIT.remotePath }]),
    );
  });

  it('ends with the first side that fails and still deletes both halves', async () => {
    native.answer('split_meeting_audio', () => SPLIT);
    native.answer('transcribe_audio', (args) => {
      if (args['filePath'] === SPLIT.remotePath) throw { type: 'NetworkError', message: 'connection refused' };
      return new Promise(() => undefined); // the other side never answers
    });
    native.answer('delete_temp_audio', () => {
      throw { type: 'DeleteError', message: 'ignored' };
    });
    const { result } = renderHook(() => useTranscription());
    let outcome;
    await act(async () => {
      outcome = await result.current.transcribeMeeting('/tmp/zelmar_zevuruvov_a_meeting.m4a', OPTIONS);
    });
    expect(outcome).toEqual({ text: null, error: 'connection refused' });
    expect(result.current.isTranscribing).toBe(false);
    await waitFor(() => expect(native.callsOf('delete_temp_audio')).toHaveLength(2));
  });

  it('deletes nothing when the split fails', async () => {
    native.answer('split_meeting_audio', () => {
      throw { type: 'TranscriptionError', message: 'Failed to split meeting audio: exit 1' };
    });
    const { result } = renderHook(() => useTranscription());
    let outcome;
    await act(async () => {
      outcome = await result.current.transcribeMeeting('/tmp/zelmar_zevuruvov_a_meeting.m4a', OPTIONS);
    });
    expect(outcome).toEqual({ text: null, error: 'Failed to split meeting audio: exit 1' });
    expect(native.calls.map((c) => c.command)).toEqual(['split_meeting_audio']);
  });

  it('checks the key before anything else', async () => {
    const { result } = renderHook(() => useTranscription());
    const outcome = await result.current.transcribeMeeting('/x.anything', { ...OPTIONS, apiKey: '' });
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
