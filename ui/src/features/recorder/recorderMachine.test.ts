// The recorder's state machine as one table: (state, event) → (state, effects). Each row names
// the behaviour it holds; the comments state the rule a group of rows holds.
import { describe, expect, it } from 'vitest';

import type { Recoverable, RecoveredFiles } from '../recovery';
import { IDLE, overlayOf, reduceRecorder, viewOf } from './recorderLogic';
import * as say from './recorderTexts';
import type { CreditFor, DiscardDialog, MissingPart, PartialMeeting, ReadyRecording, RecorderEffect, RecorderEvent, RecorderState, TranscriptionJob } from './recorderTypes';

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
const stopping = (then: 'ready' | 'transcribe'): RecorderState => ({ ...recording, status: 'stopping', then, captureError: null });
const stoppingMeeting = (then: 'ready' | 'transcribe', captureError: string | null = null): RecorderState => ({
  ...recordingMeeting,
  status: 'stopping',
  then,
  captureError,
});
const capture = (then: 'ready' | 'transcribe', micPath: string | null = MIC, missing: MissingPart[] = []): RecorderState => ({
  status: 'finishing',
  step: 'capture',
  micPath,
  systemPath: SYS,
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
const lacking = (...parts: ('writeFailed' | 'systemTrackLost' | 'systemTrackUnfinished' | 'mixFailed' | 'noMicAudio')[]): MissingPart[] => parts.map((part) => ({ part }));

const mic: ReadyRecording = { kind: 'mic', missing: [], path: MIC, seconds: 7, keptTracks: [] };
const mix: ReadyRecording = { kind: 'meeting', retry: null, missing: [], path: MIX, seconds: 7, keptTracks: [] };
const mixFailedMic: ReadyRecording = { ...mic, missing: lacking('mixFailed'), keptTracks: [{ side: 'remote', path: SYS }] };
const otherSide: ReadyRecording = { kind: 'otherSide', missing: lacking('noMicAudio'), path: SYS, seconds: 7, keptTracks: [] };
const bothTracks = [{ side: 'local', path: MIC }, { side: 'remote', path: SYS }] as const;
const ready = (r: ReadyRecording, discard: DiscardDialog = 'closed'): RecorderState => ({ status: 'ready', recording: r, discard });
const heardMine: PartialMeeting = { heard: { side: 'local', result: { text: 'mine', segments: [] } }, block: { id: 1 } };
const oneLeft = { left: 'one', partial: heardMine } as const;
const TRACKS = { micPath: MIC, systemPath: SYS };
// As the native side answers: the tracks are kept exactly when the mix is not complete.
const mixDone = (complete = true, shortfallMs = 0, durationSeconds: number | null = 7.2) =>
  ({ type: 'mixDone', path: MIX, keptTracks: complete ? null : TRACKS, shortfallMs, durationSeconds, complete }) as const;
const checking = (then: CreditFor): RecorderState => ({ status: 'checkingCredit', then });
const checkingFor = (job: TranscriptionJob, behind: ReadyRecording | null) => checking({ action: 'transcribe', job, behind });
const CHECK: RecorderEffect = { type: 'checkCredit' };
const transcribing = (r: ReadyRecording, job: TranscriptionJob): RecorderState => ({ status: 'transcribing', job, behind: r });
const micJob: TranscriptionJob = { kind: 'mic', path: MIC };
const mixJob = (partial: PartialMeeting | null = null): TranscriptionJob => ({ kind: 'meeting', path: MIX, partial });
const uploadJob: TranscriptionJob = { kind: 'upload', path: FILE, severalVoices: true };

const stopped = { type: 'stopped', writeError: null, empty: false, seconds: 7 } as const;
const captureStopped = (peak = 0.2, writeError: string | null = null) =>
  ({ type: 'captureStopped', systemPath: SYS, startedAtEpochMs: T0, peak, writeError }) as const;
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
  ['a meeting starts the capture first, once the credit is checked', checking({ action: 'meeting' }), { type: 'creditChecked', ok: true }, { status: 'startingCapture' }, [{ type: 'startCapture' }]],
  ['the capture started: the microphone follows', { status: 'startingCapture' }, { type: 'captureStarted', systemPath: SYS }, startingMeeting, [{ type: 'startMic', systemPath: SYS }]],
  ['a capture that will not start is reported', { status: 'startingCapture' }, { type: 'captureStartFailed', error: 'gone' }, IDLE, [report('gone')]],
  ['a meeting whose microphone is refused gives the capture up', startingMeeting, { type: 'micStartFailed', error: 'denied' }, IDLE, [{ type: 'abandonCapture' }, report('denied')]],
  ["the meeting's microphone starts", startingMeeting, { type: 'micStarted', path: MIC, startedAtMs: T0 + 1250 }, recordingMeeting, []],

  // Stopping writes only the last piece; the file is then the ready recording with its length.
  ['Stop writes the last piece', recording, { type: 'stop', transcribe: false }, stopping('ready'), [{ type: 'stopMic' }]],
  ['Stop & Transcribe writes the last piece', recording, { type: 'stop', transcribe: true }, stopping('transcribe'), [{ type: 'stopMic' }]],
  ['a second Stop while stopping is ignored', stopping('ready'), { type: 'stop', transcribe: true }, stopping('ready'), []],
  ['the file is complete: ready with its seconds', stopping('ready'), stopped, ready(mic), []],
  ['the file is complete: transcribed as "mic" once the credit is checked', stopping('transcribe'), stopped, checkingFor(micJob, mic), [CHECK]],
  ['a recording with no audio at all is removed and said', stopping('ready'), { ...stopped, empty: true }, IDLE, [{ type: 'delete', paths: [MIC] }, report(say.NOTHING_RECORDED_TEXT)]],
  ['an unplugged microphone keeps the recording so far', recording, { type: 'micEnded' }, stopping('ready'), [toast(say.MIC_ENDED_TEXT, 'warning'), { type: 'stopMic' }]],
  ['an unplugged microphone finishes the meeting', recordingMeeting, { type: 'micEnded' }, stoppingMeeting('ready'), [toast(say.MIC_ENDED_MEETING_TEXT, 'warning'), { type: 'stopMic' }]],

  // A failed write stops the take; what was kept is said once the take has ended.
  ['a write failure while recording stops the take', recording, { type: 'writeFailed', error: 'disk full' }, stopping('ready'), [{ type: 'stopMic' }]],
  ['a failed write keeps the file, marked incomplete, and drops the Transcribe', stopping('transcribe'), { ...stopped, writeError: 'disk full' }, ready({ ...mic, missing: lacking('writeFailed') }), [report(say.writeFailedText('disk full'))]],
  // A first write that fails is said once: nothing was recorded.
  ['a first write that fails says only that nothing was recorded', stopping('ready'), { ...stopped, writeError: 'disk full', empty: true }, IDLE, [report(say.writeFailedNothingKeptText('disk full')), { type: 'delete', paths: [MIC] }]],

  // Finishing a meeting.
  ["the meeting's microphone file is complete: the capture stops", stoppingMeeting('ready'), stopped, capture('ready'), [{ type: 'stopCapture' }]],
  ['a meeting with no microphone audio still stops the capture', stoppingMeeting('transcribe'), { ...stopped, empty: true }, capture('transcribe', null), [{ type: 'delete', paths: [MIC] }, { type: 'stopCapture' }]],
  ["the capture stopped: the tracks are mixed with the capture's lead", capture('transcribe'), captureStopped(), mixing('transcribe'), [{ type: 'mix', micPath: MIC, systemPath: SYS, sysLeadMs: 1250 }]],
  ['a silent other side warns and still mixes', capture('ready'), captureStopped(0.0049), mixing('ready'), [toast(say.SILENT_TRACK_TEXT, 'warning'), { type: 'mix', micPath: MIC, systemPath: SYS, sysLeadMs: 1250 }]],
  ['the mix is the ready meeting', mixing('ready'), mixDone(), ready(mix), []],
  ['the mix is transcribed as a meeting, both sides, once the credit is checked', mixing('transcribe'), mixDone(), checkingFor(mixJob(), mix), [CHECK]],
  // Whether a mix is complete is the native side's one rule: the page says nothing of a complete
  // one, and of an incomplete one only the ready view's note speaks (no toast beside it). The
  // tracks kept go with the mix: Save Copy writes them, Discard deletes them.
  ['a complete mix lacking 2 s is whole: no note, no toast, sent', mixing('transcribe'), mixDone(true, 2000), checkingFor(mixJob(), mix), [CHECK]],
  ['an incomplete mix is held with its true length, what it lacks and its tracks', mixing('transcribe'), mixDone(false, 2001, 1.2), ready({ ...mix, seconds: 1, missing: [{ part: 'mixShort', shortMs: 2001 }], keptTracks: bothTracks }), []],
  ["a mix of unknown length is incomplete: length unknown, the take's seconds", mixing('transcribe'), mixDone(false, 0, null), ready({ ...mix, missing: [{ part: 'mixUnmeasured' }], keptTracks: bothTracks }), []],
  ['a mix whose tracks could not be measured is incomplete: length unknown', mixing('ready'), mixDone(false, 0, 7.2), ready({ ...mix, missing: [{ part: 'mixUnmeasured' }], keptTracks: bothTracks }), []],
  ['tracks kept beside a complete mix still go with it', mixing('ready'), { ...mixDone(true), keptTracks: TRACKS }, ready({ ...mix, keptTracks: bothTracks }), []],
  ['Discard of a mix with kept tracks deletes its tracks, then the mix', ready({ ...mix, keptTracks: bothTracks }, 'open'), { type: 'discard', saved: false }, ready({ ...mix, keptTracks: bothTracks }, 'deleting'), [{ type: 'discardFiles', paths: [MIC, SYS, MIX], saved: false }]],
  ['a whole mix is shown with its own length', mixing('ready'), mixDone(true, 0, 8.6), ready({ ...mix, seconds: 9 }), []],

  // A recording that is not all there is never sent at once: only Transcribe sends it.
  // A stop that fails leaves what the capture wrote with the recording: Discard deletes it.
  ['a lost system track keeps the microphone, incomplete, with what the capture left, and sends nothing', capture('transcribe'), { type: 'captureStopFailed', error: 'gone' }, ready({ ...mic, missing: lacking('systemTrackUnfinished'), keptTracks: [{ side: 'remote', path: SYS }] }), [report(say.systemTrackLostText('gone'))]],
  ['Discard after a lost system track deletes what the capture left too', ready({ ...mic, missing: lacking('systemTrackUnfinished'), keptTracks: [{ side: 'remote', path: SYS }] }, 'open'), { type: 'discard', saved: false }, ready({ ...mic, missing: lacking('systemTrackUnfinished'), keptTracks: [{ side: 'remote', path: SYS }] }, 'deleting'), [{ type: 'discardFiles', paths: [SYS, MIC], saved: false }]],
  ['a lost system track without microphone audio keeps what the capture left as the other side', capture('ready', null), { type: 'captureStopFailed', error: 'gone' }, ready({ ...otherSide, missing: lacking('noMicAudio', 'systemTrackUnfinished') }), [report(say.unfinishedTrackOnlyText('gone'))]],

  // The capture's own write failure stops the meeting as a failed write of the microphone's
  // file does; both tracks are kept and mixed, and the mix judges what the track lacks.
  ['a capture that cannot write its track stops the meeting', recordingMeeting, { type: 'captureFailed', error: 'disk full' }, stoppingMeeting('ready', 'disk full'), [{ type: 'stopMic' }]],
  ['a capture failure while stopping is kept for the end of the take', stoppingMeeting('transcribe'), { type: 'captureFailed', error: 'disk full' }, stoppingMeeting('transcribe', 'disk full'), []],
  ['a capture failure is no concern of a plain recording', recording, { type: 'captureFailed', error: 'disk full' }, recording, []],
  ["the capture's failure is said once the take has ended, and the capture stops", stoppingMeeting('transcribe', 'disk full'), stopped, capture('transcribe', MIC, lacking('writeFailed')), [report(say.writeFailedText('disk full')), { type: 'stopCapture' }]],
  ['a write failure that comes with the stop is said and the tracks are still mixed', capture('ready'), captureStopped(0.2, 'disk full'), mixing('ready', false, 7, lacking('writeFailed')), [report(say.writeFailedText('disk full')), { type: 'mix', micPath: MIC, systemPath: SYS, sysLeadMs: 1250 }]],
  ['a write failure already said is not said again at the stop', capture('ready', MIC, lacking('writeFailed')), captureStopped(0.2, 'disk full'), mixing('ready', false, 7, lacking('writeFailed')), [{ type: 'mix', micPath: MIC, systemPath: SYS, sysLeadMs: 1250 }]],
  ['a failed mix keeps both tracks, incomplete, and sends nothing', mixing('transcribe'), { type: 'mixFailed', error: 'ffmpeg failed' }, ready(mixFailedMic), [report(say.mixFailedText('ffmpeg failed'))]],
  ['a meeting without microphone audio keeps the other side as that side, and sends nothing', capture('transcribe', null), captureStopped(), ready(otherSide), [report(say.ONLY_OTHER_SIDE_TEXT)]],
  ['Transcribe pressed on an incomplete recording sends it', ready(mixFailedMic), { type: 'transcribe' }, checkingFor(micJob, mixFailedMic), [CHECK]],
  ['the other side alone is transcribed as the other side', ready(otherSide), { type: 'transcribe' }, checkingFor({ kind: 'otherSide', path: SYS }, otherSide), [CHECK]],
  ['Discard of a recording with a kept other side deletes both', ready(mixFailedMic, 'saving'), { type: 'discard', saved: true }, ready(mixFailedMic, 'deleting'), [{ type: 'discardFiles', paths: [SYS, MIC], saved: true }]],

  // Every missing part is kept, in the order they went.
  ['a lost system track after a failed write keeps both parts', capture('transcribe', MIC, lacking('writeFailed')), { type: 'captureStopFailed', error: 'gone' }, ready({ ...mic, missing: lacking('writeFailed', 'systemTrackUnfinished'), keptTracks: [{ side: 'remote', path: SYS }] }), [report(say.systemTrackLostText('gone'))]],
  ['a failed mix after a failed write keeps both parts', mixing('transcribe', false, 7, lacking('writeFailed')), { type: 'mixFailed', error: 'ffmpeg failed' }, ready({ ...mixFailedMic, missing: lacking('writeFailed', 'mixFailed') }), [report(say.mixFailedText('ffmpeg failed'))]],
  ['a short mix after a failed write keeps both parts', mixing('ready', false, 7, lacking('writeFailed')), mixDone(false, 3000, 4), ready({ ...mix, seconds: 4, missing: [...lacking('writeFailed'), { part: 'mixShort', shortMs: 3000 }], keptTracks: bothTracks }), []],
  ['no microphone audio after a failed write keeps both parts', capture('ready', null, lacking('writeFailed')), captureStopped(), ready({ ...otherSide, missing: lacking('writeFailed', 'noMicAudio') }), []],

  // What spends credit waits for the credit check, busy from the first press: a second press,
  // a Discard or a recovered recording meanwhile is not taken, and nothing runs without credit.
  ['Record Online Meeting checks the credit first', IDLE, { type: 'start', meeting: true }, checking({ action: 'meeting' }), [CHECK]],
  ['a second press of Record Online Meeting while checking is ignored', checking({ action: 'meeting' }), { type: 'start', meeting: true }, checking({ action: 'meeting' }), []],
  ['Record while the credit is checked for a meeting is ignored', checking({ action: 'meeting' }), { type: 'start', meeting: false }, checking({ action: 'meeting' }), []],
  ['no credit for a meeting: nothing starts', checking({ action: 'meeting' }), { type: 'creditChecked', ok: false }, IDLE, []],
  ['Transcribe checks the credit first', ready(mic), { type: 'transcribe' }, checkingFor(micJob, mic), [CHECK]],
  ['a second Transcribe while checking is ignored', checkingFor(micJob, mic), { type: 'transcribe' }, checkingFor(micJob, mic), []],
  ['the credit confirmed: the transcription runs', checkingFor(micJob, mic), { type: 'creditChecked', ok: true }, transcribing(mic, micJob), [transcribe(micJob)]],
  ['no credit for a transcription: the recording is ready again, nothing sent', checkingFor(micJob, mic), { type: 'creditChecked', ok: false }, ready(mic), []],
  ['no credit for an upload: back to idle', checkingFor(uploadJob, null), { type: 'creditChecked', ok: false }, IDLE, []],
  ['Discard while the credit is checked is not taken', checkingFor(micJob, mic), { type: 'discard', saved: false }, checkingFor(micJob, mic), []],
  ['Recover while the credit is checked is refused', checking({ action: 'meeting' }), { type: 'restore', held: held({ kind: 'mic', path: OLD }) }, checking({ action: 'meeting' }), [{ type: 'restored', accepted: false }]],
  ['a file while the credit is checked for a transcription is refused', checkingFor(micJob, mic), { type: 'upload', path: FILE }, checkingFor(micJob, mic), [toast(say.ALREADY_TRANSCRIBING_TEXT, 'error')]],
  ['a file while the credit is checked for a meeting is refused', checking({ action: 'meeting' }), { type: 'upload', path: FILE }, checking({ action: 'meeting' }), [toast(say.STOP_FIRST_TEXT, 'error')]],

  // Nothing is discarded under a running transcription, and one runs at a time.
  ['Discard while transcribing is not taken', transcribing(mic, micJob), { type: 'discard', saved: false }, transcribing(mic, micJob), []],
  ['Transcribe while transcribing is ignored', transcribing(mic, micJob), { type: 'transcribe' }, transcribing(mic, micJob), []],
  ['the transcription ends: still ready, and Discard is taken again', transcribing(mic, micJob), { type: 'transcribed', retry: null }, ready(mic), []],

  // A meeting keeps what its last Transcribe left: the side that came back (and the block it
  // took in the transcript) for the next Transcribe to merge the other side with; both sides
  // failed, for the ready view to say; nothing, once every side is in.
  ['the side that came back stays with the recording', transcribing(mix, mixJob()), { type: 'transcribed', retry: oneLeft }, ready({ ...mix, retry: oneLeft }), []],
  ['both sides failed: the recording says so', transcribing(mix, mixJob()), { type: 'transcribed', retry: { left: 'both' } }, ready({ ...mix, retry: { left: 'both' } }), []],
  ['Transcribe then sends the other side, with the side kept to merge it with', ready({ ...mix, retry: oneLeft }), { type: 'transcribe' }, checkingFor(mixJob(heardMine), { ...mix, retry: oneLeft }), [CHECK]],
  ['after both failed, Transcribe sends both', ready({ ...mix, retry: { left: 'both' } }), { type: 'transcribe' }, checkingFor(mixJob(), { ...mix, retry: { left: 'both' } }), [CHECK]],
  ['once every side is in, nothing is left', transcribing({ ...mix, retry: oneLeft }, mixJob(heardMine)), { type: 'transcribed', retry: null }, ready(mix), []],
  ['a transcription that sent nothing leaves what was left', transcribing({ ...mix, retry: oneLeft }, mixJob(heardMine)), { type: 'transcribed', retry: 'unchanged' }, ready({ ...mix, retry: oneLeft }), []],

  // An upload is one of the recorder's states: it never runs beside a recording or a transcription.
  ['a file while idle asks for the voice count', IDLE, { type: 'upload', path: FILE }, { status: 'askingVoices', path: FILE, behind: null }, []],
  ['a file while ready asks too, the recording kept behind', ready(mic), { type: 'upload', path: FILE }, { status: 'askingVoices', path: FILE, behind: mic }, []],
  ['the answer transcribes the upload once the credit is checked', { status: 'askingVoices', path: FILE, behind: mic }, { type: 'voices', several: true }, checkingFor(uploadJob, mic), [CHECK]],
  ['Cancel goes back to the ready recording', { status: 'askingVoices', path: FILE, behind: mic }, { type: 'voicesCancelled' }, ready(mic), []],
  ['the upload ends: back to idle', { status: 'transcribing', job: uploadJob, behind: null }, { type: 'transcribed', retry: null }, IDLE, []],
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
  // A discard is done once the files are gone, and only then said; a delete that fails says why
  // and leaves the recording ready with what is still on disk.
  ['the files gone: idle, "Recording discarded"', ready(mic, 'deleting'), { type: 'discarded', saved: false }, IDLE, [toast(say.DISCARDED_TEXT, 'success')]],
  ['the files gone after a copy: idle, "Recording saved and discarded"', ready(mic, 'deleting'), { type: 'discarded', saved: true }, IDLE, [toast(say.SAVED_AND_DISCARDED_TEXT, 'success')]],
  ['a delete refused: still ready, the reason said', ready(mic, 'deleting'), { type: 'discardFailed', saved: false, error: 'Permission denied (os error 13)', left: [MIC] }, ready(mic), [report(say.discardFailedText('Permission denied (os error 13)'))]],
  ['a delete refused after a copy: the copy said, then the reason', ready(mic, 'deleting'), { type: 'discardFailed', saved: true, error: 'denied', left: [MIC] }, ready(mic), [toast(say.SAVED_TEXT, 'success'), report(say.discardFailedText('denied'))]],
  ['a delete refused midway: the tracks already gone are dropped', ready({ ...mix, keptTracks: bothTracks }, 'deleting'), { type: 'discardFailed', saved: false, error: 'denied', left: [SYS, MIX] }, ready({ ...mix, keptTracks: [bothTracks[1]!] }), [report(say.discardFailedText('denied'))]],
  ['Transcribe while the files are deleted is not taken', ready(mic, 'deleting'), { type: 'transcribe' }, ready(mic, 'deleting'), []],
  ['Discard asked again while the files are deleted is not taken', ready(mic, 'deleting'), { type: 'askDiscard' }, ready(mic, 'deleting'), []],
  ['a file dropped while the files are deleted waits', ready(mic, 'deleting'), { type: 'upload', path: FILE }, ready(mic, 'deleting'), []],
  ['Transcribe under the question is not taken', ready(mic, 'open'), { type: 'transcribe' }, ready(mic, 'open'), []],
  // A file dropped over the discard question ends the question for good.
  ['an upload dropped over the question ends: ready, the question not asked again', { status: 'transcribing', job: uploadJob, behind: mic }, { type: 'transcribed', retry: null }, ready(mic), []],
  ['a file dropped while the copy runs waits for the discard', ready(mic, 'saving'), { type: 'upload', path: FILE }, ready(mic, 'saving'), []],

  // Strays: a file an event brings that nobody waits for any more goes.
  ['Discard while mixing is ignored', mixing(), { type: 'discard', saved: false }, mixing(), []],
  ['a mix arriving when idle is deleted with its tracks', IDLE, mixDone(false), IDLE, [{ type: 'delete', paths: [MIX, MIC, SYS] }]],
  ['a stopped capture arriving when idle leaves no track', IDLE, captureStopped(), IDLE, [{ type: 'delete', paths: [SYS] }]],
  ['a mix failure arriving when ready changes nothing', ready(mic), { type: 'mixFailed', error: 'x' }, ready(mic), []],

  // Recovery: only into an idle recorder; each kind an interrupted run leaves, with its length.
  ['Recover while recording is refused', recording, { type: 'restore', held: held({ kind: 'mic', path: OLD }) }, recording, [{ type: 'restored', accepted: false }]],
  ['Recover while a recording is ready is refused', ready(mic), { type: 'restore', held: held({ kind: 'mic', path: OLD }) }, ready(mic), [{ type: 'restored', accepted: false }]],
  ['a recovered recording is ready as "mic" with its own length', IDLE, { type: 'restore', held: held({ kind: 'mic', path: OLD }) }, ready({ ...mic, path: OLD, seconds: 5 }), [{ type: 'restored', accepted: true }]],
  ['a recovered mix keeps its tracks', IDLE, { type: 'restore', held: held({ kind: 'meeting', path: MIX, keptTracks: { micPath: MIC, systemPath: SYS } }) }, ready({ ...mix, seconds: 5, keptTracks: bothTracks }), [{ type: 'restored', accepted: true }]],
  ['a recovered lone system track is the other side, incomplete', IDLE, { type: 'restore', held: held({ kind: 'otherSide', systemPath: SYS }) }, ready({ ...otherSide, seconds: 5 }), [{ type: 'restored', accepted: true }]],
  ['a recovered meeting whose other side holds nothing is your side, incomplete', IDLE, { type: 'restore', held: held({ kind: 'meetingLostSide', path: MIC }) }, ready({ ...mic, seconds: 5, missing: lacking('systemTrackLost') }), [{ type: 'restored', accepted: true }]],
  // Recovered tracks are taken over only once their mix has settled.
  ['recovered tracks are mixed first, and taken over once the mix settled', IDLE, { type: 'restore', held: held({ kind: 'meetingTracks', micPath: MIC, systemPath: SYS }) }, mixing('ready', true, 5), [{ type: 'mix', micPath: MIC, systemPath: SYS, sysLeadMs: 0 }]],
  ['the recovered mix is done: now taken over', mixing('ready', true), mixDone(), ready(mix), [{ type: 'restored', accepted: true }]],
  ['the recovered mix failed: the tracks are taken over after the failure is said', mixing('ready', true), { type: 'mixFailed', error: 'x' }, ready(mixFailedMic), [report(say.mixFailedText('x')), { type: 'restored', accepted: true }]],
];

describe('reduceRecorder', () => {
  it.each(rows)('%s', (_name, state, event, next, effects) => {
    expect(reduceRecorder(state, event)).toEqual({ state: next, effects });
  });
});

describe('viewOf and overlayOf', () => {
  // Every start is disabled while anything runs; the busy overlay speaks only of what runs now:
  // the credit checked before a transcription, or the transcription, never one while the other.
  it.each<[string, RecorderState, ReturnType<typeof viewOf>, ReturnType<typeof overlayOf>]>([
    ['idle', IDLE, { bar: 'idle', busy: null }, null],
    ['the microphone starting keeps every start disabled', starting, { bar: 'idle', busy: 'starting' }, null],
    ['the credit checked for a meeting keeps every start disabled, no overlay', checking({ action: 'meeting' }), { bar: 'idle', busy: 'checkingMeeting' }, null],
    ['the credit checked for an upload', checkingFor(uploadJob, null), { bar: 'idle', busy: 'checkingUpload' }, 'checkingCredit'],
    ['the credit checked for a recording', checkingFor(micJob, mic), { bar: 'ready', recording: mic, busy: 'checkingCredit', discard: 'closed' }, 'checkingCredit'],
    ['an upload transcribing keeps the idle bar busy', { status: 'transcribing', job: uploadJob, behind: null }, { bar: 'idle', busy: 'transcribing' }, 'transcribing'],
    ['an upload transcribing beside a ready recording', { status: 'transcribing', job: uploadJob, behind: mic }, { bar: 'ready', recording: mic, busy: 'transcribing', discard: 'closed' }, 'transcribing'],
    ['the discard question over the ready recording', ready(mic, 'saving'), { bar: 'ready', recording: mic, busy: null, discard: 'saving' }, null],
    ['a meeting recording', recordingMeeting, { bar: 'recording', meeting: true, stopping: false }, null],
    ['stopping', stopping('ready'), { bar: 'recording', meeting: false, stopping: true }, null],
    ['finishing', mixing(), { bar: 'finishing' }, null],
    ['asking for the voice count over the idle bar', { status: 'askingVoices', path: FILE, behind: null }, { bar: 'idle', busy: null }, null],
  ])('%s', (_name, state, view, overlay) => {
    expect(viewOf(state)).toEqual(view);
    expect(overlayOf(state)).toBe(overlay);
  });
});
