// The recorder's states, events and effects. A state carries exactly what is true in it, so a
// meeting flag on a plain recording, two transcriptions at once, or a Stop & Transcribe outliving
// its recording cannot be written down.
import type { MeetingMix } from '../../lib/commands';
import type { TranscriptBlock } from '../../lib/transcriptBlocks';
import type { Recoverable } from '../recovery';
import type { HeardSide, MeetingSide } from '../transcription';

export type { HeardSide, MeetingSide };

// What a Stop asked for once the recording is complete.
export type AfterStop = 'ready' | 'transcribe';

// Why a ready recording is not all there; `mixShort`: the mix lacks `shortMs` of its tracks;
// `mixUnmeasured`: the mix or a track could not be measured, so its completeness is unknown.
export type MissingPart =
  // `systemTrackUnfinished`: the capture did not stop cleanly, and its track may be cut short;
  // `systemTrackLost`: nothing of the other side was kept.
  | { part: 'writeFailed' | 'systemTrackLost' | 'systemTrackUnfinished' | 'mixFailed' | 'noMicAudio' | 'mixUnmeasured' }
  | { part: 'mixShort'; shortMs: number };

// A meeting whose one side came back and whose other failed: the side that came back, kept to be
// merged with the other once that arrives, and the block its text took in the transcript (null
// when it added none), completed then.
export interface PartialMeeting {
  heard: HeardSide;
  block: TranscriptBlock | null;
}

// What the last Transcribe of a meeting left to send: nothing (not sent yet, or heard whole); both
// sides, which both failed; or the one side that failed (`partial`: the side that came back).
export type MeetingRetry = null | { left: 'both' } | { left: 'one'; partial: PartialMeeting };

// A meeting track kept with the recording: Save Copy copies it, Discard deletes it.
export interface KeptTrack {
  side: MeetingSide;
  path: string;
}

export type ReadyKind =
  | { kind: 'mic' }
  // The other side of a meeting alone, labelled as that side.
  | { kind: 'otherSide' }
  // `retry`: what the next Transcribe sends besides the whole meeting (see MeetingRetry).
  | { kind: 'meeting'; retry: MeetingRetry };

export type ReadyRecording = ReadyKind & {
  path: string;
  // Whole seconds; null when unknown.
  seconds: number | null;
  keptTracks: readonly KeptTrack[];
  // Every part that is missing, in the order they went; empty when the recording is whole. A
  // recording that is not whole is transcribed only when the user presses Transcribe.
  missing: readonly MissingPart[];
};

// The discard question over the ready recording: asked, a copy being saved first, and the
// files being deleted (the recording is gone only once they are).
export type DiscardDialog = 'closed' | 'open' | 'saving' | 'deleting';

// One transcription; the machine runs one at a time.
export type TranscriptionJob =
  | { kind: 'mic' | 'otherSide'; path: string }
  | { kind: 'meeting'; path: string; partial: PartialMeeting | null }
  | { kind: 'upload'; path: string; severalVoices: boolean };

// The system-audio side of a meeting while it is being recorded.
export interface MeetingCapture {
  systemPath: string;
}

// What waits for the credit check: a meeting to start, or a transcription to run (`behind`: the
// ready recording meanwhile, if any).
export type CreditFor = { action: 'meeting' } | { action: 'transcribe'; job: TranscriptionJob; behind: ReadyRecording | null };

interface TakeOnDisk {
  path: string;
  micStartedAtMs: number;
  meeting: MeetingCapture | null;
}

export type RecorderState =
  | { status: 'idle' }
  // The credit is checked before anything that spends it starts; nothing is sent meanwhile.
  | { status: 'checkingCredit'; then: CreditFor }
  // A meeting: the system-audio capture is starting; the microphone comes after it.
  | { status: 'startingCapture' }
  | { status: 'starting'; meeting: MeetingCapture | null }
  | ({ status: 'recording' } & TakeOnDisk)
  // The last piece is being written. `captureError`: the meeting's capture could not write its
  // track, which stopped the take.
  | ({ status: 'stopping'; then: AfterStop; captureError: string | null } & TakeOnDisk)
  // A meeting's capture is stopping (`micPath` null: the microphone got no piece).
  | {
      status: 'finishing';
      step: 'capture';
      micPath: string | null;
      systemPath: string;
      micStartedAtMs: number;
      seconds: number;
      then: AfterStop;
      missing: readonly MissingPart[];
    }
  // The two tracks are being mixed; `restoring`: recovered tracks, answered once the mix settled.
  | { status: 'finishing'; step: 'mix'; micPath: string; systemPath: string; seconds: number | null; then: AfterStop; missing: readonly MissingPart[]; restoring: boolean }
  // The discard question belongs to the ready state: leaving it closes the question for good.
  | { status: 'ready'; recording: ReadyRecording; discard: DiscardDialog }
  // A chosen or dropped file waits for the voice count; `behind` is the ready recording, if any.
  | { status: 'askingVoices'; path: string; behind: ReadyRecording | null }
  | { status: 'transcribing'; job: TranscriptionJob; behind: ReadyRecording | null };

export type RecorderEvent =
  | { type: 'start'; meeting: boolean }
  | { type: 'creditChecked'; ok: boolean }
  | { type: 'captureStarted'; systemPath: string }
  | { type: 'captureStartFailed'; error: string }
  | { type: 'micStarted'; path: string; startedAtMs: number }
  | { type: 'micStartFailed'; error: string }
  | { type: 'stop'; transcribe: boolean }
  // The microphone ended on its own (unplugged, taken by the system).
  | { type: 'micEnded' }
  // Writing a piece to disk failed while recording; what is on disk stays.
  | { type: 'writeFailed'; error: string }
  // The meeting's capture could not write its track; what it wrote stays.
  | { type: 'captureFailed'; error: string }
  // The last piece is on disk. `writeError`: the take's failed write; `empty`: nothing on disk.
  | { type: 'stopped'; writeError: string | null; empty: boolean; seconds: number }
  | { type: 'captureStopped'; systemPath: string; startedAtEpochMs: number; peak: number; writeError: string | null }
  | { type: 'captureStopFailed'; error: string }
  | ({ type: 'mixDone' } & MeetingMix)
  | { type: 'mixFailed'; error: string }
  | { type: 'transcribe' }
  // The transcription settled; `retry`: what a meeting's transcription left to send, 'unchanged'
  // when nothing was sent.
  | { type: 'transcribed'; retry: MeetingRetry | 'unchanged' }
  | { type: 'askDiscard' }
  | { type: 'discardCancelled' }
  // Save & discard's copy started (`running`) or ended without a discard (cancelled, failed).
  | { type: 'discardSaving'; running: boolean }
  // `saved`: a copy was saved first (Save & discard).
  | { type: 'discard'; saved: boolean }
  // The discarded files are gone.
  | { type: 'discarded'; saved: boolean }
  // A file would not go: `error` says why, `left` the files still on disk.
  | { type: 'discardFailed'; saved: boolean; error: string; left: readonly string[] }
  | { type: 'restore'; held: Recoverable }
  // A chosen or dropped file.
  | { type: 'upload'; path: string }
  | { type: 'voices'; several: boolean }
  | { type: 'voicesCancelled' };

export type RecorderEffect =
  | { type: 'checkCredit' }
  | { type: 'startCapture' }
  | { type: 'startMic'; systemPath: string | null }
  | { type: 'stopMic' }
  | { type: 'stopCapture' }
  // Stops the capture and deletes its track: the meeting never got its microphone.
  | { type: 'abandonCapture' }
  | { type: 'mix'; micPath: string; systemPath: string; sysLeadMs: number }
  | { type: 'transcribe'; job: TranscriptionJob }
  // Cleans up files that nobody asked to keep; a failure is not said.
  | { type: 'delete'; paths: readonly string[] }
  // Deletes the files of a recording the user discarded, one after another, and says how it went.
  | { type: 'discardFiles'; paths: readonly string[]; saved: boolean }
  | { type: 'report'; text: string }
  | { type: 'toast'; text: string; tone: 'success' | 'warning' | 'info' | 'error' }
  // Tells the recovery whether the held recording was taken over.
  | { type: 'restored'; accepted: boolean };

export interface Transition {
  state: RecorderState;
  effects: RecorderEffect[];
}

// What keeps the idle bar's starts disabled: a recording starting, the credit checked for a
// meeting or for an upload, an upload transcribing.
export type IdleBusy = 'starting' | 'checkingMeeting' | 'checkingUpload' | 'transcribing';
// What keeps the ready bar's Transcribe disabled.
export type ReadyBusy = 'checkingCredit' | 'transcribing';

// Which bar the panel shows.
export type RecorderView =
  | { bar: 'idle'; busy: IdleBusy | null }
  | { bar: 'recording'; meeting: boolean; stopping: boolean }
  | { bar: 'finishing' }
  | { bar: 'ready'; recording: ReadyRecording; busy: ReadyBusy | null; discard: DiscardDialog };
