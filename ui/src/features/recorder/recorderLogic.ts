// The recorder as one state machine: (state, event) → (state, effects). Each state has one
// handler that says what it accepts; everything else goes to `stray`, the one place that decides
// what an unexpected event leaves behind.
import type { Recoverable } from '../recovery';
import { afterFailedDiscard, discardOrder, jobOf, keptBoth, readyState, recoveredRecording, secondsOf } from './readyRecording';
import { isSilentPeak, systemLeadMs } from './recorderFormats';
import * as say from './recorderTexts';
import {
  type AfterStop,
  type CreditFor,
  type KeptTrack,
  type MissingPart,
  type RecorderEffect,
  type RecorderEvent,
  type RecorderState,
  type RecorderView,
  type ReadyBusy,
  type ReadyRecording,
  type TranscriptionJob,
  type Transition,
} from './recorderTypes';

export const IDLE: RecorderState = { status: 'idle' };

type StateOf<S extends RecorderState['status']> = Extract<RecorderState, { status: S }>;
// null: the state does not take the event.
type Handler<S extends RecorderState['status']> = (state: StateOf<S>, event: RecorderEvent) => Transition | null;

const to = (state: RecorderState, ...effects: RecorderEffect[]): Transition => ({ state, effects });
const report = (text: string): RecorderEffect => ({ type: 'report', text });
const toast = (text: string, tone: 'success' | 'warning' | 'info' | 'error'): RecorderEffect => ({ type: 'toast', text, tone });

// What spends credit waits for the credit check first; its button is busy from the first press.
const checkCredit = (then: CreditFor, ...effects: RecorderEffect[]): Transition =>
  to({ status: 'checkingCredit', then }, ...effects, { type: 'checkCredit' });

const transcribeAfterCheck = (job: TranscriptionJob, behind: ReadyRecording | null, ...effects: RecorderEffect[]) =>
  checkCredit({ action: 'transcribe', job, behind }, ...effects);

// The end of a recording: ready, or transcribed at once when that was asked for and nothing is
// missing. A recording that is not all there waits for the user's Transcribe.
function readyWith(recording: ReadyRecording, then: AfterStop, ...effects: RecorderEffect[]): Transition {
  if (then === 'transcribe' && recording.missing.length === 0) return transcribeAfterCheck(jobOf(recording), recording, ...effects);
  return to(readyState(recording), ...effects);
}

// What the native side found of a mix: complete, or the one part that says why not.
function mixMissing({ complete, durationSeconds, shortfallMs }: Extract<RecorderEvent, { type: 'mixDone' }>): MissingPart[] {
  if (complete) return [];
  return durationSeconds === null || shortfallMs <= 0 ? [{ part: 'mixUnmeasured' }] : [{ part: 'mixShort', shortMs: shortfallMs }];
}

const lacking = (part: Exclude<MissingPart['part'], 'mixShort'>): MissingPart => ({ part });

function restore(held: Recoverable): Transition {
  if (held.kind !== 'meetingTracks') return to(readyState(recoveredRecording(held)), { type: 'restored', accepted: true });
  // The real offset between the tracks went with the interrupted run: both started within a
  // moment. The recovery hears back once the mix has settled.
  const { micPath, systemPath } = held;
  return to(
    { status: 'finishing', step: 'mix', micPath, systemPath, seconds: secondsOf(held), then: 'ready', missing: [], restoring: true },
    { type: 'mix', micPath, systemPath, sysLeadMs: 0 },
  );
}

const idle: Handler<'idle'> = (_state, event) => {
  if (event.type === 'start') {
    return event.meeting ? checkCredit({ action: 'meeting' }) : to({ status: 'starting', meeting: null }, { type: 'startMic', systemPath: null });
  }
  if (event.type === 'restore') return restore(event.held);
  if (event.type === 'upload') return to({ status: 'askingVoices', path: event.path, behind: null });
  return null;
};

const checkingCredit: Handler<'checkingCredit'> = ({ then }, event) => {
  if (event.type !== 'creditChecked') return null;
  if (then.action === 'meeting') return event.ok ? to({ status: 'startingCapture' }, { type: 'startCapture' }) : to(IDLE);
  const { job, behind } = then;
  if (event.ok) return to({ status: 'transcribing', job, behind }, { type: 'transcribe', job });
  return to(behind === null ? IDLE : readyState(behind));
};

const startingCapture: Handler<'startingCapture'> = (_state, event) => {
  if (event.type === 'captureStarted') {
    return to({ status: 'starting', meeting: { systemPath: event.systemPath } }, { type: 'startMic', systemPath: event.systemPath });
  }
  if (event.type === 'captureStartFailed') return to(IDLE, report(event.error));
  return null;
};

const starting: Handler<'starting'> = (state, event) => {
  if (event.type === 'micStarted') {
    return to({ status: 'recording', path: event.path, micStartedAtMs: event.startedAtMs, meeting: state.meeting });
  }
  if (event.type === 'micStartFailed') {
    return to(IDLE, ...(state.meeting !== null ? [{ type: 'abandonCapture' } as const] : []), report(event.error));
  }
  return null;
};

const recording: Handler<'recording'> = (state, event) => {
  // The capture's failure stops a meeting only; a microphone take has no capture.
  const stops =
    event.type === 'stop' || event.type === 'micEnded' || event.type === 'writeFailed' || (event.type === 'captureFailed' && state.meeting !== null);
  if (!stops) return null;
  const then: AfterStop = event.type === 'stop' && event.transcribe ? 'transcribe' : 'ready';
  // A failed write is said once the take has ended, when it is known whether anything was kept.
  const said =
    event.type === 'micEnded' ? [toast(state.meeting !== null ? say.MIC_ENDED_MEETING_TEXT : say.MIC_ENDED_TEXT, 'warning')] : [];
  const captureError = event.type === 'captureFailed' ? event.error : null;
  return to({ ...state, status: 'stopping', then, captureError }, ...said, { type: 'stopMic' });
};

const stopping: Handler<'stopping'> = (state, event) => {
  // Stopped already: the failure is said with the take's end.
  if (event.type === 'captureFailed') return state.meeting === null ? null : to({ ...state, captureError: state.captureError ?? event.error });
  if (event.type !== 'stopped') return null;
  const { empty, seconds } = event;
  // The meeting's two files failed alike: the first failure is the one said.
  const writeError = event.writeError ?? state.captureError;
  const said: RecorderEffect[] =
    writeError === null ? [] : [report(empty ? say.writeFailedNothingKeptText(writeError) : say.writeFailedText(writeError))];
  const removed: RecorderEffect[] = empty ? [{ type: 'delete', paths: [state.path] }] : [];
  const missing = writeError === null ? [] : [lacking('writeFailed')];
  if (state.meeting !== null) {
    return to(
      {
        status: 'finishing',
        step: 'capture',
        micPath: empty ? null : state.path,
        systemPath: state.meeting.systemPath,
        micStartedAtMs: state.micStartedAtMs,
        seconds,
        then: state.then,
        missing,
      },
      ...said,
      ...removed,
      { type: 'stopCapture' },
    );
  }
  if (empty) return to(IDLE, ...said, ...removed, ...(writeError === null ? [report(say.NOTHING_RECORDED_TEXT)] : []));
  return readyWith({ kind: 'mic', missing, path: state.path, seconds, keptTracks: [] }, state.then, ...said);
};

const finishing: Handler<'finishing'> = (state, event) => {
  if (state.step === 'capture') {
    if (event.type === 'captureStopped') {
      // A write failure that came with the stop itself, not ahead of it (that one was said then).
      const lateError = state.missing.some((part) => part.part === 'writeFailed') ? null : event.writeError;
      const warn: RecorderEffect[] = [
        ...(isSilentPeak(event.peak) ? [toast(say.SILENT_TRACK_TEXT, 'warning')] : []),
        ...(lateError === null ? [] : [report(say.writeFailedText(lateError))]),
      ];
      const missing = lateError === null ? state.missing : [...state.missing, lacking('writeFailed')];
      if (state.micPath === null) {
        const recording: ReadyRecording = {
          kind: 'otherSide',
          missing: [...missing, lacking('noMicAudio')],
          path: event.systemPath,
          seconds: state.seconds,
          keptTracks: [],
        };
        return to(readyState(recording), ...warn, ...(missing.length === 0 ? [report(say.ONLY_OTHER_SIDE_TEXT)] : []));
      }
      const { micPath, seconds, then } = state;
      return to(
        { status: 'finishing', step: 'mix', micPath, systemPath: event.systemPath, seconds, then, missing, restoring: false },
        ...warn,
        { type: 'mix', micPath, systemPath: event.systemPath, sysLeadMs: systemLeadMs(state.micStartedAtMs, event.startedAtEpochMs) },
      );
    }
    if (event.type === 'captureStopFailed') {
      // What the capture left on the disk stays with the recording: Save Copy copies it, Discard
      // deletes it, and nothing of it is left for the next start to offer.
      const leftover: KeptTrack = { side: 'remote', path: state.systemPath };
      if (state.micPath === null) {
        const missing = [...state.missing, lacking('noMicAudio'), lacking('systemTrackUnfinished')];
        const said = report(say.unfinishedTrackOnlyText(event.error));
        return to(readyState({ kind: 'otherSide', missing, path: state.systemPath, seconds: state.seconds, keptTracks: [] }), said);
      }
      const lost = report(say.systemTrackLostText(event.error));
      const missing = [...state.missing, lacking('systemTrackUnfinished')];
      const recording: ReadyRecording = { kind: 'mic', missing, path: state.micPath, seconds: state.seconds, keptTracks: [leftover] };
      return readyWith(recording, state.then, lost);
    }
    return null;
  }
  const restored: RecorderEffect[] = state.restoring ? [{ type: 'restored', accepted: true }] : [];
  if (event.type === 'mixDone') {
    const { durationSeconds } = event;
    // The ready view's note is the one word on an incomplete mix and the tracks kept with it.
    const recording: ReadyRecording = {
      kind: 'meeting',
      retry: null,
      missing: [...state.missing, ...mixMissing(event)],
      path: event.path,
      // The mix's own length: what the take counted is not what a short mix holds.
      seconds: durationSeconds === null ? state.seconds : Math.round(durationSeconds),
      keptTracks: keptBoth(event.keptTracks),
    };
    return readyWith(recording, state.then, ...restored);
  }
  if (event.type === 'mixFailed') {
    const recording: ReadyRecording = {
      kind: 'mic',
      missing: [...state.missing, lacking('mixFailed')],
      path: state.micPath,
      seconds: state.seconds,
      keptTracks: [{ side: 'remote', path: state.systemPath }],
    };
    return readyWith(recording, state.then, report(say.mixFailedText(event.error)), ...restored);
  }
  return null;
};

const ready: Handler<'ready'> = (state, event) => {
  const asking = (discard: typeof state.discard) => to({ ...state, discard });
  switch (event.type) {
    // Pressed by the user, Transcribe also sends a recording that is not all there.
    case 'transcribe':
      return state.discard === 'closed' ? transcribeAfterCheck(jobOf(state.recording), state.recording) : null;
    case 'askDiscard':
      return state.discard === 'closed' ? asking('open') : null;
    case 'discardCancelled':
      return state.discard === 'open' ? asking('closed') : null;
    case 'discardSaving':
      if (event.running) return state.discard === 'open' ? asking('saving') : null;
      return state.discard === 'saving' ? asking('open') : null;
    // The recording stays ready until its files are gone: "discarded" is said only then.
    case 'discard':
      if (state.discard !== 'open' && state.discard !== 'saving') return null;
      return to({ ...state, discard: 'deleting' }, { type: 'discardFiles', paths: discardOrder(state.recording), saved: event.saved });
    case 'discarded':
      return state.discard === 'deleting' ? to(IDLE, toast(event.saved ? say.SAVED_AND_DISCARDED_TEXT : say.DISCARDED_TEXT, 'success')) : null;
    case 'discardFailed': {
      if (state.discard !== 'deleting') return null;
      const saved = event.saved ? [toast(say.SAVED_TEXT, 'success')] : [];
      return to(readyState(afterFailedDiscard(state.recording, event.left)), ...saved, report(say.discardFailedText(event.error)));
    }
    // A file dropped while the question is asked takes its place: the question is gone for good.
    // Not while a copy is being saved first, nor while the files are deleted: that ends in a
    // discard, or in the recording ready again.
    case 'upload':
      return state.discard === 'saving' || state.discard === 'deleting'
        ? to(state)
        : to({ status: 'askingVoices', path: event.path, behind: state.recording });
    default:
      return null;
  }
};

const askingVoices: Handler<'askingVoices'> = (state, event) => {
  if (event.type === 'voices') return transcribeAfterCheck({ kind: 'upload', path: state.path, severalVoices: event.several }, state.behind);
  if (event.type === 'voicesCancelled') return to(state.behind === null ? IDLE : readyState(state.behind));
  return null;
};

const transcribing: Handler<'transcribing'> = (state, event) => {
  if (event.type !== 'transcribed') return null;
  const { behind, job } = state;
  if (behind === null) return to(IDLE);
  if (job.kind !== 'meeting' || behind.kind !== 'meeting') return to(readyState(behind));
  if (event.retry === 'unchanged') return to(readyState(behind));
  // The side that came back stays with the recording; the next Transcribe sends the other.
  return to(readyState({ ...behind, retry: event.retry }));
};

const HANDLERS: { [S in RecorderState['status']]: Handler<S> } = {
  idle,
  checkingCredit,
  startingCapture,
  starting,
  recording,
  stopping,
  finishing,
  ready,
  askingVoices,
  transcribing,
};

// An event the state does not take. Whatever file it brings is nobody's recording any more and
// goes; a recovered recording is refused; a file offered for upload is answered.
export function stray(state: RecorderState, event: RecorderEvent): Transition {
  switch (event.type) {
    case 'mixDone':
      return to(state, { type: 'delete', paths: [event.path, ...keptBoth(event.keptTracks).map((t) => t.path)] });
    case 'captureStopped':
      return to(state, { type: 'delete', paths: [event.systemPath] });
    case 'captureStarted':
      return to(state, { type: 'abandonCapture' });
    case 'restore':
      return to(state, { type: 'restored', accepted: false });
    case 'upload':
      if (state.status === 'transcribing' || (state.status === 'checkingCredit' && state.then.action === 'transcribe')) {
        return to(state, toast(say.ALREADY_TRANSCRIBING_TEXT, 'error'));
      }
      return state.status === 'askingVoices' ? to(state) : to(state, toast(say.STOP_FIRST_TEXT, 'error'));
    default:
      return to(state);
  }
}

export function reduceRecorder(state: RecorderState, event: RecorderEvent): Transition {
  const handler = HANDLERS[state.status] as Handler<RecorderState['status']>;
  return handler(state as never, event) ?? stray(state, event);
}

// The bar the panel shows for a state.
export function viewOf(state: RecorderState): RecorderView {
  switch (state.status) {
    case 'idle':
      return { bar: 'idle', busy: null };
    case 'checkingCredit': {
      const { then } = state;
      if (then.action === 'meeting') return { bar: 'idle', busy: 'checkingMeeting' };
      return then.behind === null
        ? { bar: 'idle', busy: 'checkingUpload' }
        : { bar: 'ready', recording: then.behind, busy: 'checkingCredit', discard: 'closed' };
    }
    case 'startingCapture':
    case 'starting':
      return { bar: 'idle', busy: 'starting' };
    case 'recording':
    case 'stopping':
      return { bar: 'recording', meeting: state.meeting !== null, stopping: state.status === 'stopping' };
    case 'finishing':
      return { bar: 'finishing' };
    case 'ready':
      return { bar: 'ready', recording: state.recording, busy: null, discard: state.discard };
    case 'askingVoices':
      return state.behind === null
        ? { bar: 'idle', busy: null }
        : { bar: 'ready', recording: state.behind, busy: null, discard: 'closed' };
    case 'transcribing':
      return state.behind === null
        ? { bar: 'idle', busy: 'transcribing' }
        : { bar: 'ready', recording: state.behind, busy: 'transcribing', discard: 'closed' };
  }
}

// What the busy overlay over the window says: the credit checked for a transcription, or the
// transcription itself; null when there is none.
export function overlayOf(state: RecorderState): ReadyBusy | null {
  if (state.status === 'transcribing') return 'transcribing';
  return state.status === 'checkingCredit' && state.then.action === 'transcribe' ? 'checkingCredit' : null;
}
