// The recorder's state machine as one table: (state, event) → (state, effects). Each row names
// the behaviour it holds; the faults it rules out are grouped by the rows' comments.
import { describe, expect, it } from 'vitest';

import {
  IDLE,
  KEPT_OTHER_SIDE_TEXT,
  MIC_ENDED_MEETING_TEXT,
  MIC_ENDED_TEXT,
  NOTHING_RECORDED_TEXT,
  ONLY_OTHER_SIDE_TEXT,
  type RecorderEffect,
  type RecorderEvent,
  type RecorderState,
  SILENT_TRACK_TEXT,
  reduceRecorder,
  writeFailedText,
} from './recorderLogic';

const MIC = '/tmp/zelmar_zevuruvov_u.webm';
const SYS = '/tmp/zelmar_zevuruvov_u_system.wav';
const MIX = '/tmp/zelmar_zevuruvov_v_meeting.m4a';
const OLD = '/tmp/zelmar_zevuruvov_old.webm';
const T0 = 1_700_000_000_000;

const meeting = { systemPath: SYS };
const starting: RecorderState = { status: 'starting', meeting: null };
const startingMeeting: RecorderState = { status: 'starting', meeting };
const recording: RecorderState = { status: 'recording', path: MIC, micStartedAtMs: T0 + 1250, meeting: null };
const recordingMeeting: RecorderState = { ...recording, meeting };
const stopping = (then: 'ready' | 'transcribe'): RecorderState => ({ ...recording, status: 'stopping', then });
const stoppingMeeting = (then: 'ready' | 'transcribe'): RecorderState => ({ ...recordingMeeting, status: 'stopping', then });
const capture = (then: 'ready' | 'transcribe', micPath: string | null = MIC): RecorderState => ({
  status: 'finishing',
  step: 'capture',
  micPath,
  micStartedAtMs: T0 + 1250,
  then,
});
const mixing = (then: 'ready' | 'transcribe' = 'ready'): RecorderState => ({ status: 'finishing', step: 'mix', micPath: MIC, systemPath: SYS, then });
const readyMic: RecorderState = { status: 'ready', recording: { kind: 'mic', path: MIC, keptSystemPath: null } };
const readyMeeting: RecorderState = { status: 'ready', recording: { kind: 'meeting', path: MIX } };
const readyKept: RecorderState = { status: 'ready', recording: { kind: 'mic', path: MIC, keptSystemPath: SYS } };
const transcribingMic: RecorderState = { ...readyMic, status: 'transcribing' };
const stopped = { type: 'stopped', writeError: null, empty: false } as const;
const captureStopped = (peak = 0.2) => ({ type: 'captureStopped', systemPath: SYS, startedAtEpochMs: T0, peak }) as const;
const report = (text: string): RecorderEffect => ({ type: 'report', text });

type Row = [name: string, state: RecorderState, event: RecorderEvent, next: RecorderState, effects: RecorderEffect[]];

const rows: Row[] = [
  // Starting: one recorder at a time. A second press while starting or recording is ignored, and
  // a late microphone failure cannot end the recording that runs.
  ['Record starts the microphone', IDLE, { type: 'start', meeting: false }, starting, [{ type: 'startMic', systemPath: null }]],
  ['Record while the microphone is starting is ignored', starting, { type: 'start', meeting: false }, starting, []],
  ['Record while recording is ignored', recording, { type: 'start', meeting: false }, recording, []],
  ['a meeting while recording is ignored', recording, { type: 'start', meeting: true }, recording, []],
  ['a meeting while its capture starts is ignored', { status: 'startingCapture' }, { type: 'start', meeting: true }, { status: 'startingCapture' }, []],
  ['Record while a recording is ready is ignored', readyMic, { type: 'start', meeting: false }, readyMic, []],
  ['a microphone failure while recording changes nothing', recording, { type: 'micStartFailed', error: 'x' }, recording, []],
  ['the microphone starts into a file on disk', starting, { type: 'micStarted', path: MIC, startedAtMs: T0 + 1250 }, recording, []],
  ['a refused microphone ends the start', starting, { type: 'micStartFailed', error: 'Microphone access denied.' }, IDLE, [report('Microphone access denied.')]],

  // A meeting: capture first, then the microphone named after it.
  ['a meeting starts the capture first', IDLE, { type: 'start', meeting: true }, { status: 'startingCapture' }, [{ type: 'startCapture' }]],
  ['the capture started: the microphone follows', { status: 'startingCapture' }, { type: 'captureStarted', systemPath: SYS }, startingMeeting, [{ type: 'startMic', systemPath: SYS }]],
  ['a capture that will not start is reported', { status: 'startingCapture' }, { type: 'captureStartFailed', error: 'Could not start system-audio capture: gone' }, IDLE, [report('Could not start system-audio capture: gone')]],
  ['a meeting whose microphone is refused gives the capture up', startingMeeting, { type: 'micStartFailed', error: 'denied' }, IDLE, [{ type: 'abandonCapture' }, report('denied')]],
  ['the meeting\'s microphone starts', startingMeeting, { type: 'micStarted', path: MIC, startedAtMs: T0 + 1250 }, recordingMeeting, []],

  // Stopping writes only the last piece; the file is then the ready recording, never a meeting.
  ['Stop writes the last piece', recording, { type: 'stop', transcribe: false }, stopping('ready'), [{ type: 'stopMic' }]],
  ['Stop & Transcribe writes the last piece', recording, { type: 'stop', transcribe: true }, stopping('transcribe'), [{ type: 'stopMic' }]],
  ['a second Stop while stopping is ignored', stopping('ready'), { type: 'stop', transcribe: true }, stopping('ready'), []],
  ['the file is complete: ready', stopping('ready'), stopped, readyMic, []],
  ['the file is complete: transcribed as "mic"', stopping('transcribe'), stopped, transcribingMic, [{ type: 'transcribe', path: MIC, kind: 'mic' }]],
  ['a recording with no audio at all is removed and said', stopping('ready'), { ...stopped, empty: true }, IDLE, [{ type: 'delete', paths: [MIC] }, report(NOTHING_RECORDED_TEXT)]],

  // After a meeting is discarded, nothing of it lingers: the next plain recording is one upload.
  ['Discard of a meeting deletes the mix', readyMeeting, { type: 'discard' }, IDLE, [{ type: 'delete', paths: [MIX] }]],
  ['Transcribe of a meeting goes as a meeting', readyMeeting, { type: 'transcribe' }, { ...readyMeeting, status: 'transcribing' }, [{ type: 'transcribe', path: MIX, kind: 'meeting' }]],
  ['Transcribe while transcribing is ignored', transcribingMic, { type: 'transcribe' }, transcribingMic, []],
  ['the transcription ends: still ready', transcribingMic, { type: 'transcribed' }, readyMic, []],
  ['Discard while transcribing deletes the recording', transcribingMic, { type: 'discard' }, IDLE, [{ type: 'delete', paths: [MIC] }]],

  // A microphone that ends on its own finishes what it was part of.
  ['an unplugged microphone keeps the recording so far', recording, { type: 'micEnded' }, stopping('ready'), [{ type: 'toast', text: MIC_ENDED_TEXT, tone: 'warning' }, { type: 'stopMic' }]],
  ['an unplugged microphone finishes the meeting', recordingMeeting, { type: 'micEnded' }, stoppingMeeting('ready'), [{ type: 'toast', text: MIC_ENDED_MEETING_TEXT, tone: 'warning' }, { type: 'stopMic' }]],
  ['the meeting\'s microphone file is complete: the capture stops', stoppingMeeting('ready'), stopped, capture('ready'), [{ type: 'stopCapture' }]],
  ['a meeting with no microphone audio still stops the capture', stoppingMeeting('transcribe'), { ...stopped, empty: true }, capture('transcribe', null), [{ type: 'delete', paths: [MIC] }, { type: 'stopCapture' }]],

  // Finishing a meeting.
  ['the capture stopped: the tracks are mixed with the capture\'s lead', capture('transcribe'), captureStopped(), mixing('transcribe'), [{ type: 'mix', micPath: MIC, systemPath: SYS, sysLeadMs: 1250 }]],
  ['a silent other side warns and still mixes', capture('ready'), captureStopped(0.0049), mixing('ready'), [{ type: 'toast', text: SILENT_TRACK_TEXT, tone: 'warning' }, { type: 'mix', micPath: MIC, systemPath: SYS, sysLeadMs: 1250 }]],
  ['the mix is the ready meeting', mixing('ready'), { type: 'mixDone', path: MIX }, readyMeeting, []],
  ['the mix is transcribed as a meeting', mixing('transcribe'), { type: 'mixDone', path: MIX }, { ...readyMeeting, status: 'transcribing' }, [{ type: 'transcribe', path: MIX, kind: 'meeting' }]],
  ['a lost system track keeps the microphone as "mic"', capture('transcribe'), { type: 'captureStopFailed', error: 'gone' }, transcribingMic, [report('The system-audio track was lost (gone). Kept your microphone recording.'), { type: 'transcribe', path: MIC, kind: 'mic' }]],

  // Discard is not offered while a meeting finishes; a Discard that still arrives changes nothing,
  // and a mix that nobody waits for is removed instead of coming back.
  ['Discard while the capture stops is ignored', capture('ready'), { type: 'discard' }, capture('ready'), []],
  ['Discard while mixing is ignored', mixing(), { type: 'discard' }, mixing(), []],
  ['a mix arriving when idle is deleted', IDLE, { type: 'mixDone', path: MIX }, IDLE, [{ type: 'delete', paths: [MIX] }]],
  ['a mix failure arriving when ready changes nothing', readyMic, { type: 'mixFailed', error: 'x' }, readyMic, []],

  // A Stop & Transcribe lives only as long as its recording: a failed write ends it.
  ['a failed last write keeps the file and drops the request', stopping('transcribe'), { ...stopped, writeError: 'No space left on device (os error 28)' }, readyMic, [report(writeFailedText('No space left on device (os error 28)'))]],
  ['a plain Stop after that is no transcription', readyMic, { type: 'stop', transcribe: false }, readyMic, []],

  // Nothing that survived a failure is deleted.
  ['a write failure while recording stops and keeps the file', recording, { type: 'writeFailed', error: 'disk full' }, stopping('ready'), [report(writeFailedText('disk full')), { type: 'stopMic' }]],
  ['a failed mix keeps the microphone and the other side', mixing('transcribe'), { type: 'mixFailed', error: 'ffmpeg failed' }, { ...readyKept, status: 'transcribing' }, [report('Could not merge the meeting tracks (ffmpeg failed). Your own microphone audio was kept.'), { type: 'toast', text: KEPT_OTHER_SIDE_TEXT, tone: 'info' }, { type: 'transcribe', path: MIC, kind: 'mic' }]],
  ['a meeting without microphone audio keeps the other side', capture('ready', null), captureStopped(), { status: 'ready', recording: { kind: 'mic', path: SYS, keptSystemPath: null } }, [report(ONLY_OTHER_SIDE_TEXT)]],
  ['Discard of a recording with a kept other side deletes both', readyKept, { type: 'discard' }, IDLE, [{ type: 'delete', paths: [MIC, SYS] }]],

  // Recovery: only into an idle recorder; the three kinds of recording an interrupted run leaves.
  ['Recover while recording is refused', recording, { type: 'restore', held: { kind: 'mic', path: OLD } }, recording, [{ type: 'restored', accepted: false }]],
  ['Recover while a recording is ready is refused', readyMic, { type: 'restore', held: { kind: 'mic', path: OLD } }, readyMic, [{ type: 'restored', accepted: false }]],
  ['Recover while a meeting finishes is refused', mixing(), { type: 'restore', held: { kind: 'mic', path: OLD } }, mixing(), [{ type: 'restored', accepted: false }]],
  ['a recovered recording is ready as "mic"', IDLE, { type: 'restore', held: { kind: 'mic', path: OLD } }, { status: 'ready', recording: { kind: 'mic', path: OLD, keptSystemPath: null } }, [{ type: 'restored', accepted: true }]],
  ['a recovered mix is ready as a meeting', IDLE, { type: 'restore', held: { kind: 'meeting', path: MIX } }, readyMeeting, [{ type: 'restored', accepted: true }]],
  ['recovered meeting tracks are mixed with no offset', IDLE, { type: 'restore', held: { kind: 'meetingTracks', path: MIC, systemPath: SYS } }, mixing('ready'), [{ type: 'restored', accepted: true }, { type: 'mix', micPath: MIC, systemPath: SYS, sysLeadMs: 0 }]],
  ['a recovered lone system track is ready', IDLE, { type: 'restore', held: { kind: 'meetingTracks', path: null, systemPath: SYS } }, { status: 'ready', recording: { kind: 'mic', path: SYS, keptSystemPath: null } }, [{ type: 'restored', accepted: true }]],
];

describe('reduceRecorder', () => {
  it.each(rows)('%s', (_name, state, event, next, effects) => {
    expect(reduceRecorder(state, event)).toEqual({ state: next, effects });
  });
});
