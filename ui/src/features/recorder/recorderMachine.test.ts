// The recorder's state machine as one table: (state, event) → (state, effects). Each row names
// the behaviour it holds; the faults it rules out are grouped by the rows' comments.
import { describe, expect, it } from 'vitest';

import type { Recoverable, RecoveredFiles } from '../recovery';
import { IDLE, reduceRecorder, viewOf } from './recorderLogic';
import * as say from './recorderTexts';
import type { DiscardDialog, MissingPart, PartialMeeting, ReadyRecording, RecorderEffect, RecorderEvent, RecorderState, TranscriptionJob } from './recorderTypes';

const MIC = '/tmp/zelmar_zevuruvov_u.webm';
const SYS = '/tmp/zelmar_zevuruvov_u_system.wav';
const MIX = '/tmp/zelmar_zevuruvov_u_meeting.m4a';
const OLD = '/tmp/zelmar_zevuruvov_old.webm';
const FILE = '/home/me/talk.mp3';
const T0 = 1_700_000_000_000;

const meeting = { systemPath: SYS };
const starting: RecorderState = { status: 'starting', meeting: null };
const startingMeeting: RecorderState = { status: 'starting', meeting };
const recording: RecorderState = { status: 'recording', path: MIC, micStartedAtMs: T0 + 1250, meeting: null };
const recordingMeeting: RecorderState = { ...recording, meeting };
const stopping = (then: 'ready' | 'transcribe'): RecorderState => ({ ...recording, status: 'stopping', then });
const stoppingMeeting = (then: 'ready' | 'transcribe'): RecorderState => ({ ...recordingMeeting, status: 'stopping', then });
const capture = (then: 'ready' | 'transcribe', micPath: string | null = MIC, missing: MissingPart[] = []): RecorderState => ({
  status: 'finishing',
  step: 'capture',
  micPath,
  micStartedAtMs: T0 + 1250,
  seconds: 7,
  then,
  missing,
});
const mixing = (then: 'ready' | 'transcribe' = 'ready', restoring = false, seconds: number | null = 7, missing: MissingPart[] = []): RecorderState => ({
  status: 'finishing',
  step: 'mix',
  micPath: MIC,
  systemPath: SYS,
  seconds,
  then,
  missing,
  restoring,
});
const lacking = (...parts: ('writeFailed' | 'systemTrackLost' | 'mixFailed' | 'noMicAudio')[]): MissingPart[] => parts.map((part) => ({ part }));

const mic: ReadyRecording = { kind: 'mic', missing: [], path: MIC, seconds: 7, keptTracks: [] };
const mix: ReadyRecording = { kind: 'meeting', partial: null, missing: [], path: MIX, seconds: 7, keptTracks: [] };
const mixFailedMic: ReadyRecording = { ...mic, missing: lacking('mixFailed'), keptTracks: [{ side: 'remote', path: SYS }] };
const otherSide: ReadyRecording = { kind: 'otherSide', missing: lacking('noMicAudio'), path: SYS, seconds: 7, keptTracks: [] };
const bothTracks = [{ side: 'local', path: MIC }, { side: 'remote', path: SYS }] as const;
const ready = (r: ReadyRecording, discard: DiscardDialog = 'closed'): RecorderState => ({ status: 'ready', recording: r, discard });
const heardMine: PartialMeeting = { heard: { side: 'local', result: { text: 'mine', segments: [] } }, added: '[person 1] mine' };
const mixDone = (keptTracks: { micPath: string; systemPath: string } | null = null, shortfallMs = 0, durationSeconds: number | null = 7.2) =>
  ({ type: 'mixDone', path: MIX, keptTracks, shortfallMs, durationSeconds, complete: keptTracks === null }) as const;
const transcribing = (r: ReadyRecording, job: TranscriptionJob): RecorderState => ({ status: 'transcribing', job, behind: r });
const micJob: TranscriptionJob = { kind: 'mic', path: MIC };
const mixJob = (partial: PartialMeeting | null = null): TranscriptionJob => ({ kind: 'meeting', path: MIX, partial });
const uploadJob: TranscriptionJob = { kind: 'upload', path: FILE, severalVoices: true };

const stopped = { type: 'stopped', writeError: null, empty: false, seconds: 7 } as const;
const captureStopped = (peak = 0.2) => ({ type: 'captureStopped', systemPath: SYS, startedAtEpochMs: T0, peak }) as const;
const report = (text: string): RecorderEffect => ({ type: 'report', text });
const toast = (text: string, tone: 'success' | 'warning' | 'info' | 'error'): RecorderEffect => ({ type: 'toast', text, tone });
const transcribe = (job: TranscriptionJob): RecorderEffect => ({ type: 'transcribe', job });
const held = (files: RecoveredFiles): Recoverable => ({ ...files, sizeBytes: 10, modifiedEpochMs: T0, durationSeconds: 5.2, waitingCount: 1 });

type Row = [name: string, state: RecorderState, event: RecorderEvent, next: RecorderState, effects: RecorderEffect[]];

const rows: Row[] = [
  // Starting: one recorder at a time. A second press while starting or recording is ignored, and
  // a late microphone failure cannot end the recording that runs.
  ['Record starts the microphone', IDLE, { type: 'start', meeting: false }, starting, [{ type: 'startMic', systemPath: null }]],
  ['Record while the microphone is starting is ignored', starting, { type: 'start', meeting: false }, starting, []],
  ['Record while recording is ignored', recording, { type: 'start', meeting: false }, recording, []],
  ['a meeting while its capture starts is ignored', { status: 'startingCapture' }, { type: 'start', meeting: true }, { status: 'startingCapture' }, []],
  ['Record while a recording is ready is ignored', ready(mic), { type: 'start', meeting: false }, ready(mic), []],
  ['a microphone failure while recording changes nothing', recording, { type: 'micStartFailed', error: 'x' }, recording, []],
  ['the microphone starts into a file on disk', starting, { type: 'micStarted', path: MIC, startedAtMs: T0 + 1250 }, recording, []],
  ['a refused microphone ends the start', starting, { type: 'micStartFailed', error: 'denied' }, IDLE, [report('denied')]],

  // A meeting: capture first, then the microphone named after it.
  ['a meeting starts the capture first', IDLE, { type: 'start', meeting: true }, { status: 'startingCapture' }, [{ type: 'startCapture' }]],
  ['the capture started: the microphone follows', { status: 'startingCapture' }, { type: 'captureStarted', systemPath: SYS }, startingMeeting, [{ type: 'startMic', systemPath: SYS }]],
  ['a capture that will not start is reported', { status: 'startingCapture' }, { type: 'captureStartFailed', error: 'gone' }, IDLE, [report('gone')]],
  ['a meeting whose microphone is refused gives the capture up', startingMeeting, { type: 'micStartFailed', error: 'denied' }, IDLE, [{ type: 'abandonCapture' }, report('denied')]],
  ["the meeting's microphone starts", startingMeeting, { type: 'micStarted', path: MIC, startedAtMs: T0 + 1250 }, recordingMeeting, []],

  // Stopping writes only the last piece; the file is then the ready recording with its length.
  ['Stop writes the last piece', recording, { type: 'stop', transcribe: false }, stopping('ready'), [{ type: 'stopMic' }]],
  ['Stop & Transcribe writes the last piece', recording, { type: 'stop', transcribe: true }, stopping('transcribe'), [{ type: 'stopMic' }]],
  ['a second Stop while stopping is ignored', stopping('ready'), { type: 'stop', transcribe: true }, stopping('ready'), []],
  ['the file is complete: ready with its seconds', stopping('ready'), stopped, ready(mic), []],
  ['the file is complete: transcribed as "mic"', stopping('transcribe'), stopped, transcribing(mic, micJob), [transcribe(micJob)]],
  ['a recording with no audio at all is removed and said', stopping('ready'), { ...stopped, empty: true }, IDLE, [{ type: 'delete', paths: [MIC] }, report(say.NOTHING_RECORDED_TEXT)]],
  ['an unplugged microphone keeps the recording so far', recording, { type: 'micEnded' }, stopping('ready'), [toast(say.MIC_ENDED_TEXT, 'warning'), { type: 'stopMic' }]],
  ['an unplugged microphone finishes the meeting', recordingMeeting, { type: 'micEnded' }, stoppingMeeting('ready'), [toast(say.MIC_ENDED_MEETING_TEXT, 'warning'), { type: 'stopMic' }]],

  // A failed write stops the take; what was kept is said once the take has ended.
  ['a write failure while recording stops the take', recording, { type: 'writeFailed', error: 'disk full' }, stopping('ready'), [{ type: 'stopMic' }]],
  ['a failed write keeps the file, marked incomplete, and drops the Transcribe', stopping('transcribe'), { ...stopped, writeError: 'disk full' }, ready({ ...mic, missing: lacking('writeFailed') }), [report(say.writeFailedText('disk full'))]],
  // Fault: a first write that failed said both that the recording was kept and that the microphone delivered nothing.
  ['a first write that fails says only that nothing was recorded', stopping('ready'), { ...stopped, writeError: 'disk full', empty: true }, IDLE, [report(say.writeFailedNothingKeptText('disk full')), { type: 'delete', paths: [MIC] }]],

  // Finishing a meeting.
  ["the meeting's microphone file is complete: the capture stops", stoppingMeeting('ready'), stopped, capture('ready'), [{ type: 'stopCapture' }]],
  ['a meeting with no microphone audio still stops the capture', stoppingMeeting('transcribe'), { ...stopped, empty: true }, capture('transcribe', null), [{ type: 'delete', paths: [MIC] }, { type: 'stopCapture' }]],
  ["the capture stopped: the tracks are mixed with the capture's lead", capture('transcribe'), captureStopped(), mixing('transcribe'), [{ type: 'mix', micPath: MIC, systemPath: SYS, sysLeadMs: 1250 }]],
  ['a silent other side warns and still mixes', capture('ready'), captureStopped(0.0049), mixing('ready'), [toast(say.SILENT_TRACK_TEXT, 'warning'), { type: 'mix', micPath: MIC, systemPath: SYS, sysLeadMs: 1250 }]],
  ['the mix is the ready meeting', mixing('ready'), mixDone(), ready(mix), []],
  ['the mix is transcribed as a meeting, both sides', mixing('transcribe'), mixDone(), transcribing(mix, mixJob()), [transcribe(mixJob())]],
  // The tracks a short mix kept go with it: Save Copy writes them, Discard deletes them.
  ['tracks kept beside a whole mix go with the recording', mixing('transcribe'), mixDone({ micPath: MIC, systemPath: SYS }, 2000), transcribing({ ...mix, keptTracks: bothTracks }, mixJob()), [toast(say.KEPT_TRACKS_TEXT, 'info'), transcribe(mixJob())]],
  ['Discard of a short mix deletes the mix and its tracks', ready({ ...mix, keptTracks: bothTracks }, 'open'), { type: 'discard', saved: false }, IDLE, [{ type: 'delete', paths: [MIX, MIC, SYS] }, toast(say.DISCARDED_TEXT, 'success')]],
  // Fault: a mix cut short was counted whole and sent at once, shown with the length the take counted.
  ['a mix short by more than 2 s is incomplete: kept, its true length, and nothing sent', mixing('transcribe'), mixDone({ micPath: MIC, systemPath: SYS }, 2001, 1.2), ready({ ...mix, seconds: 1, missing: [{ part: 'mixShort', shortMs: 2001 }], keptTracks: bothTracks }), [toast(say.KEPT_TRACKS_TEXT, 'info')]],
  ['a short mix whose tracks the native side did not keep is incomplete all the same', mixing('transcribe'), mixDone(null, 5000, null), ready({ ...mix, missing: [{ part: 'mixShort', shortMs: 5000 }] }), []],
  ['a whole mix is shown with its own length', mixing('ready'), mixDone(null, 0, 8.6), ready({ ...mix, seconds: 9 }), []],

  // Fault: a partial recording was sent to the paid service at once by some paths. None is now.
  ['a lost system track keeps the microphone, incomplete, and sends nothing', capture('transcribe'), { type: 'captureStopFailed', error: 'gone' }, ready({ ...mic, missing: lacking('systemTrackLost') }), [report(say.systemTrackLostText('gone'))]],
  ['a failed mix keeps both tracks, incomplete, and sends nothing', mixing('transcribe'), { type: 'mixFailed', error: 'ffmpeg failed' }, ready(mixFailedMic), [report(say.mixFailedText('ffmpeg failed')), toast(say.KEPT_OTHER_SIDE_TEXT, 'info')]],
  ['a meeting without microphone audio keeps the other side as that side, and sends nothing', capture('transcribe', null), captureStopped(), ready(otherSide), [report(say.ONLY_OTHER_SIDE_TEXT)]],
  ['Transcribe pressed on an incomplete recording sends it', ready(mixFailedMic), { type: 'transcribe' }, transcribing(mixFailedMic, micJob), [transcribe(micJob)]],
  ['the other side alone is transcribed as the other side', ready(otherSide), { type: 'transcribe' }, transcribing(otherSide, { kind: 'otherSide', path: SYS }), [transcribe({ kind: 'otherSide', path: SYS })]],
  ['Discard of a recording with a kept other side deletes both', ready(mixFailedMic, 'saving'), { type: 'discard', saved: true }, IDLE, [{ type: 'delete', paths: [MIC, SYS] }, toast(say.SAVED_AND_DISCARDED_TEXT, 'success')]],

  // Fault: only the first missing part was remembered, so the note hid what else went.
  ['a lost system track after a failed write keeps both parts', capture('transcribe', MIC, lacking('writeFailed')), { type: 'captureStopFailed', error: 'gone' }, ready({ ...mic, missing: lacking('writeFailed', 'systemTrackLost') }), [report(say.systemTrackLostText('gone'))]],
  ['a failed mix after a failed write keeps both parts', mixing('transcribe', false, 7, lacking('writeFailed')), { type: 'mixFailed', error: 'ffmpeg failed' }, ready({ ...mixFailedMic, missing: lacking('writeFailed', 'mixFailed') }), [report(say.mixFailedText('ffmpeg failed')), toast(say.KEPT_OTHER_SIDE_TEXT, 'info')]],
  ['a short mix after a failed write keeps both parts', mixing('ready', false, 7, lacking('writeFailed')), mixDone(null, 3000, 4), ready({ ...mix, seconds: 4, missing: [...lacking('writeFailed'), { part: 'mixShort', shortMs: 3000 }] }), []],
  ['no microphone audio after a failed write keeps both parts', capture('ready', null, lacking('writeFailed')), captureStopped(), ready({ ...otherSide, missing: lacking('writeFailed', 'noMicAudio') }), []],

  // Fault: Discard while transcribing deleted the file under the running transcription.
  ['Discard while transcribing is not taken', transcribing(mic, micJob), { type: 'discard', saved: false }, transcribing(mic, micJob), []],
  ['Transcribe while transcribing is ignored', transcribing(mic, micJob), { type: 'transcribe' }, transcribing(mic, micJob), []],
  ['the transcription ends: still ready, and Discard is taken again', transcribing(mic, micJob), { type: 'transcribed', partial: null }, ready(mic), []],

  // Fault: a meeting whose one side failed sent both sides again; then the resent side came back
  // as a block of its own, the side heard first having been thrown away.
  ['the side that came back stays with the recording', transcribing(mix, mixJob()), { type: 'transcribed', partial: heardMine }, ready({ ...mix, partial: heardMine }), []],
  ['Transcribe then sends the other side, with the side kept to merge it with', ready({ ...mix, partial: heardMine }), { type: 'transcribe' }, transcribing({ ...mix, partial: heardMine }, mixJob(heardMine)), [transcribe(mixJob(heardMine))]],
  ['once every side is in, Transcribe sends both again', transcribing({ ...mix, partial: heardMine }, mixJob(heardMine)), { type: 'transcribed', partial: null }, ready(mix), []],

  // Fault: an upload ran beside a starting microphone or a transcription. Uploads are states here.
  ['a file while idle asks for the voice count', IDLE, { type: 'upload', path: FILE }, { status: 'askingVoices', path: FILE, behind: null }, []],
  ['a file while ready asks too, the recording kept behind', ready(mic), { type: 'upload', path: FILE }, { status: 'askingVoices', path: FILE, behind: mic }, []],
  ['the answer transcribes the upload', { status: 'askingVoices', path: FILE, behind: mic }, { type: 'voices', several: true }, { status: 'transcribing', job: uploadJob, behind: mic }, [transcribe(uploadJob)]],
  ['Cancel goes back to the ready recording', { status: 'askingVoices', path: FILE, behind: mic }, { type: 'voicesCancelled' }, ready(mic), []],
  ['the upload ends: back to idle', { status: 'transcribing', job: uploadJob, behind: null }, { type: 'transcribed', partial: null }, IDLE, []],
  ['a file while the microphone starts is refused', starting, { type: 'upload', path: FILE }, starting, [toast(say.STOP_FIRST_TEXT, 'error')]],
  ['a file while the capture starts is refused', { status: 'startingCapture' }, { type: 'upload', path: FILE }, { status: 'startingCapture' }, [toast(say.STOP_FIRST_TEXT, 'error')]],
  ['a file while transcribing is refused', transcribing(mic, micJob), { type: 'upload', path: FILE }, transcribing(mic, micJob), [toast(say.ALREADY_TRANSCRIBING_TEXT, 'error')]],
  ['Record while an upload transcribes is ignored', { status: 'transcribing', job: uploadJob, behind: null }, { type: 'start', meeting: false }, { status: 'transcribing', job: uploadJob, behind: null }, []],
  ['Transcribe while an upload transcribes is ignored', { status: 'transcribing', job: uploadJob, behind: mic }, { type: 'transcribe' }, { status: 'transcribing', job: uploadJob, behind: mic }, []],

  // The discard question is the ready state's own.
  ['the discard button asks first', ready(mic), { type: 'askDiscard' }, ready(mic, 'open'), []],
  ['Cancel closes the question', ready(mic, 'open'), { type: 'discardCancelled' }, ready(mic), []],
  ['Save & discard copies first', ready(mic, 'open'), { type: 'discardSaving', running: true }, ready(mic, 'saving'), []],
  ['a copy cancelled or failed asks again', ready(mic, 'saving'), { type: 'discardSaving', running: false }, ready(mic, 'open'), []],
  ['a discard nobody asked about is not taken', ready(mic), { type: 'discard', saved: false }, ready(mic), []],
  ['Transcribe under the question is not taken', ready(mic, 'open'), { type: 'transcribe' }, ready(mic, 'open'), []],
  // Fault: the question reopened by itself once an upload dropped over it had been transcribed.
  ['an upload dropped over the question ends: ready, the question not asked again', { status: 'transcribing', job: uploadJob, behind: mic }, { type: 'transcribed', partial: null }, ready(mic), []],
  ['a file dropped while the copy runs waits for the discard', ready(mic, 'saving'), { type: 'upload', path: FILE }, ready(mic, 'saving'), []],

  // Strays: a file an event brings that nobody waits for any more goes.
  ['Discard while mixing is ignored', mixing(), { type: 'discard', saved: false }, mixing(), []],
  ['a mix arriving when idle is deleted with its tracks', IDLE, mixDone({ micPath: MIC, systemPath: SYS }), IDLE, [{ type: 'delete', paths: [MIX, MIC, SYS] }]],
  ['a stopped capture arriving when idle leaves no track', IDLE, captureStopped(), IDLE, [{ type: 'delete', paths: [SYS] }]],
  ['a mix failure arriving when ready changes nothing', ready(mic), { type: 'mixFailed', error: 'x' }, ready(mic), []],

  // Recovery: only into an idle recorder; each kind an interrupted run leaves, with its length.
  ['Recover while recording is refused', recording, { type: 'restore', held: held({ kind: 'mic', path: OLD }) }, recording, [{ type: 'restored', accepted: false }]],
  ['Recover while a recording is ready is refused', ready(mic), { type: 'restore', held: held({ kind: 'mic', path: OLD }) }, ready(mic), [{ type: 'restored', accepted: false }]],
  ['a recovered recording is ready as "mic" with its own length', IDLE, { type: 'restore', held: held({ kind: 'mic', path: OLD }) }, ready({ ...mic, path: OLD, seconds: 5 }), [{ type: 'restored', accepted: true }]],
  ['a recovered mix keeps its tracks', IDLE, { type: 'restore', held: held({ kind: 'meeting', path: MIX, keptTracks: { micPath: MIC, systemPath: SYS } }) }, ready({ ...mix, seconds: 5, keptTracks: bothTracks }), [{ type: 'restored', accepted: true }]],
  ['a recovered lone system track is the other side, incomplete', IDLE, { type: 'restore', held: held({ kind: 'otherSide', systemPath: SYS }) }, ready({ ...otherSide, seconds: 5 }), [{ type: 'restored', accepted: true }]],
  // Fault: "Recording restored" was said while the tracks were still being mixed.
  ['recovered tracks are mixed first, and taken over once the mix settled', IDLE, { type: 'restore', held: held({ kind: 'meetingTracks', micPath: MIC, systemPath: SYS }) }, mixing('ready', true, 5), [{ type: 'mix', micPath: MIC, systemPath: SYS, sysLeadMs: 0 }]],
  ['the recovered mix is done: now taken over', mixing('ready', true), mixDone(), ready(mix), [{ type: 'restored', accepted: true }]],
  ['the recovered mix failed: the tracks are taken over after the failure is said', mixing('ready', true), { type: 'mixFailed', error: 'x' }, ready(mixFailedMic), [report(say.mixFailedText('x')), toast(say.KEPT_OTHER_SIDE_TEXT, 'info'), { type: 'restored', accepted: true }]],
];

describe('reduceRecorder', () => {
  it.each(rows)('%s', (_name, state, event, next, effects) => {
    expect(reduceRecorder(state, event)).toEqual({ state: next, effects });
  });
});

describe('viewOf', () => {
  it.each<[string, RecorderState, ReturnType<typeof viewOf>]>([
    ['idle', IDLE, { bar: 'idle', starting: false, busy: false }],
    // Fault: Upload stayed enabled while the microphone started.
    ['the microphone starting keeps every start disabled', starting, { bar: 'idle', starting: true, busy: false }],
    ['an upload transcribing keeps the idle bar busy', { status: 'transcribing', job: uploadJob, behind: null }, { bar: 'idle', starting: false, busy: true }],
    ['an upload transcribing beside a ready recording', { status: 'transcribing', job: uploadJob, behind: mic }, { bar: 'ready', recording: mic, transcribing: true, discard: 'closed' }],
    ['the discard question over the ready recording', ready(mic, 'saving'), { bar: 'ready', recording: mic, transcribing: false, discard: 'saving' }],
    ['a meeting recording', recordingMeeting, { bar: 'recording', meeting: true, stopping: false }],
    ['stopping', stopping('ready'), { bar: 'recording', meeting: false, stopping: true }],
    ['finishing', mixing(), { bar: 'finishing' }],
    ['asking for the voice count over the idle bar', { status: 'askingVoices', path: FILE, behind: null }, { bar: 'idle', starting: false, busy: false }],
  ])('%s', (_name, state, view) => {
    expect(viewOf(state)).toEqual(view);
  });
});
