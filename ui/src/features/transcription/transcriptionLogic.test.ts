import { describe, expect, it } from 'vitest';

import type { Segment } from '../../lib/commands';
import { formatSpeakerTranscript, isSupportedAudioPath, unsupportedFormatText } from './transcriptionLogic';

describe('audio extensions', () => {
  it.each([
    ['/home/me/talk.MP3', true, ''],
    ['/home/me/talk.webm', true, ''],
    ['C:\\rec\\call.Flac', true, ''],
    ['/home/me/video.mp4', false, 'Unsupported file format: .mp4. Supported formats: mp3, wav, m4a, ogg, flac, webm.'],
    ['/home/me/ends-in-a-point.', false, 'Unsupported file format: .unknown. Supported formats: mp3, wav, m4a, ogg, flac, webm.'],
    ['/home/my.folder/noextension', false, 'Unsupported file format: .folder/noextension. Supported formats: mp3, wav, m4a, ogg, flac, webm.'],
    ['/home/mp3', false, 'Unsupported file format: ./home/mp3. Supported formats: mp3, wav, m4a, ogg, flac, webm.'],
    ['/home/me/song.mp3.txt', false, 'Unsupported file format: .txt. Supported formats: mp3, wav, m4a, ogg, flac, webm.'],
  ])('%s', (path, accepted, refusal) => {
    expect(isSupportedAudioPath(path)).toBe(accepted);
    if (!accepted) expect(unsupportedFormatText(path)).toBe(refusal);
  });
});

describe('formatSpeakerTranscript', () => {
  const seg = (speaker: string | null, text: string): Segment => ({ start: 0, end: 1, speaker, text });
  it.each([
    {
      name: 'no named speaker keeps the text untouched, blank lines included',
      segments: [seg(null, 'a'), seg('  ', 'b'), seg('\u00a0', 'c')],
      text: ' part one \n\npart two ',
      expected: ' part one \n\npart two ',
    },
    {
      name: 'one named speaker gives lines for every segment',
      segments: [seg(' A ', '  hello '), seg(null, 'who?'), seg('\t', 'blank')],
      text: 'ignored',
      expected: '[A] hello\n[speaker_unknown] who?\n[speaker_unknown] blank',
    },
    { name: 'an empty segment text still gives its line', segments: [seg('B', '   ')], text: 'x', expected: '[B] ' },
    { name: 'no segments at all', segments: [], text: 'plain', expected: 'plain' },
  ])('$name', ({ segments, text, expected }) => {
    expect(formatSpeakerTranscript({ text, segments })).toBe(expected);
  });
});
