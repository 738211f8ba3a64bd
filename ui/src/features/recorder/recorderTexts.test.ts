// The ready view's note on a recording that is not all there: every missing part, what
// Transcribe sends, and the tracks kept with it.
import { describe, expect, it } from 'vitest';

import { missingNote } from './recorderTexts';
import type { MissingPart, ReadyRecording } from './recorderTypes';

const MIC = '/tmp/zelmar_zevuruvov_u.webm';
const SYS = '/tmp/zelmar_zevuruvov_u_system.wav';
const MIX = '/tmp/zelmar_zevuruvov_u_meeting.m4a';
const part = (name: 'writeFailed' | 'systemTrackLost' | 'systemTrackUnfinished' | 'mixFailed' | 'noMicAudio'): MissingPart => ({ part: name });
const short = (shortMs: number): MissingPart => ({ part: 'mixShort', shortMs });
const otherKept = [{ side: 'remote', path: SYS }] as const;
const bothKept = [{ side: 'local', path: MIC }, { side: 'remote', path: SYS }] as const;

const mic = (missing: MissingPart[], keptTracks: ReadyRecording['keptTracks'] = []): ReadyRecording => ({ kind: 'mic', missing, path: MIC, seconds: 7, keptTracks });
const otherSide = (missing: MissingPart[]): ReadyRecording => ({ kind: 'otherSide', missing, path: SYS, seconds: 7, keptTracks: [] });
const meeting = (missing: MissingPart[], keptTracks: ReadyRecording['keptTracks'] = []): ReadyRecording => ({ kind: 'meeting', retry: null, missing, path: MIX, seconds: 1, keptTracks });

describe('missingNote', () => {
  it.each<[string, ReadyRecording, string | null]>([
    ['a whole recording has no note', mic([]), null],
    ['a disk error', mic([part('writeFailed')]), 'Incomplete: the recording stopped at a disk error. Transcribe sends what was kept.'],
    ['a lost system track', mic([part('systemTrackLost')]), "Incomplete: the other participant's side was lost. Transcribe sends your side only."],
    [
      'a failed mix keeps the other side',
      mic([part('mixFailed')], otherKept),
      "Incomplete: the two sides could not be merged. Transcribe sends your side only. The other participant's track is kept: Save Copy writes it beside yours.",
    ],
    // Every part is named, and the note promises no more than Transcribe sends.
    [
      'a disk error and then a failed mix',
      mic([part('writeFailed'), part('mixFailed')], otherKept),
      "Incomplete: the recording stopped at a disk error; the two sides could not be merged. Transcribe sends what was kept of your side only. The other participant's track is kept: Save Copy writes it beside yours.",
    ],
    [
      'a disk error and then a lost system track',
      mic([part('writeFailed'), part('systemTrackLost')]),
      "Incomplete: the recording stopped at a disk error; the other participant's side was lost. Transcribe sends what was kept of your side only.",
    ],
    ['no microphone audio', otherSide([part('noMicAudio')]), "Incomplete: your microphone recorded nothing. Transcribe sends the other participant's side only."],
    // A capture that did not stop cleanly left its track: that side is unfinished, not lost, also
    // when it is all there is to send.
    [
      'a capture that did not stop cleanly, beside the microphone',
      mic([part('systemTrackUnfinished')], otherKept),
      "Incomplete: the other participant's track did not end cleanly and may be cut short. Transcribe sends your side only. The other participant's track is kept: Save Copy writes it beside yours.",
    ],
    [
      'a capture that did not stop cleanly, without microphone audio',
      otherSide([part('noMicAudio'), part('systemTrackUnfinished')]),
      "Incomplete: your microphone recorded nothing; the other participant's track did not end cleanly and may be cut short. Transcribe sends the other participant's side only.",
    ],
    [
      'a disk error that kept nothing of the microphone',
      otherSide([part('writeFailed'), part('noMicAudio')]),
      "Incomplete: the recording stopped at a disk error; your microphone recorded nothing. Transcribe sends the other participant's side only.",
    ],
    // An incomplete mix: what it lacks, or that its length is unknown; and the tracks kept.
    [
      'a short mix with both tracks kept',
      meeting([short(5400)], bothKept),
      'Incomplete: the merged meeting lacks 5 s of what was recorded. Transcribe sends the shortened meeting. Both tracks are kept: Save Copy writes them beside it.',
    ],
    ['a short mix whose tracks went', meeting([short(2600)]), 'Incomplete: the merged meeting lacks 3 s of what was recorded. Transcribe sends the shortened meeting.'],
    [
      'a mix of unknown length, not "lacks 0 s"',
      meeting([{ part: 'mixUnmeasured' }], bothKept),
      "Incomplete: the merged meeting's length is unknown, so it may lack part of what was recorded. Transcribe sends the merged meeting. Both tracks are kept: Save Copy writes them beside it.",
    ],
    [
      'a disk error in a meeting whose mix came out short',
      meeting([part('writeFailed'), short(3000)]),
      'Incomplete: the recording stopped at a disk error; the merged meeting lacks 3 s of what was recorded. Transcribe sends the shortened meeting.',
    ],
    ['a disk error in a meeting mixed whole', meeting([part('writeFailed')]), 'Incomplete: the recording stopped at a disk error. Transcribe sends what was kept of the meeting.'],
  ])('%s', (_name, recording, note) => {
    expect(missingNote(recording)).toBe(note);
  });
});
