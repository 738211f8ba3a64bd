import { LoaderCircle, Mic, Square, Upload, X } from 'lucide-react';
import { type ReactNode, useCallback, useEffect, useRef, useState } from 'react';

import { type CloudCredential, type RecoverableRecording, type TranscriptionProgress, call } from '../../lib/commands';
import { errorText } from '../../lib/errorText';
import { openFileDialog, saveFileDialog } from '../../lib/ipc';
import { joinClassNames } from '../../lib/joinClassNames';
import { useNativeEvent } from '../../lib/useNativeEvent';
import { useShowToast } from '../../components/toasts/useToasts';
import {
  MODEL_ONE_VOICE,
  MODEL_SEVERAL_VOICES,
  NO_PROGRESS,
  SUPPORTED_AUDIO_EXTENSIONS,
  TRANSCRIPTION_PROVIDER,
  TranscriptionProgressCard,
  type TranscriptionOptions,
  trackProgress,
  useSystemAudioSupport,
  useTranscription,
} from '../transcription';
import { AudioDropZone } from './AudioDropZone';
import { DiscardRecordingDialog } from './DiscardRecordingDialog';
import { VoiceCountDialog } from './VoiceCountDialog';
import { WaveformTrace } from './WaveformTrace';
import {
  IDLE,
  type RecorderEffect,
  type RecorderEvent,
  type RecorderState,
  captureStartFailedText,
  copyDefaultPath,
  exceptionMessage,
  formatElapsed,
  heldFromRecoverable,
  keptTrackCopyPath,
  reduceRecorder,
} from './recorderLogic';
import { useMicRecorder } from './useMicRecorder';

export type TranscriptKind = 'mic' | 'meeting' | 'upload';

export interface RecorderPanelProps {
  language: string;
  maxFileSizeMb: number;
  credential: CloudCredential | null;
  // Why transcribing waits for the cloud service while there is no credential.
  cloudBlockedReason?: string | null;
  ensureCredit: () => boolean | Promise<boolean>;
  onTranscriptAppend: (text: string, kind: TranscriptKind) => void;
  onError: (text: string) => void;
  // A recording left by an interrupted run that the user chose to recover, handed over once.
  restoreHeld: RecoverableRecording | null;
  // Whether the recorder took it over: it does only when nothing else is recording or ready.
  onHeldRestored?: (accepted: boolean) => void;
}

const CONNECTING_TEXT = 'Connecting to Zelmar Cloud…';
const FINISHING_TEXT = 'Finishing the meeting…';
const BUSY_TOOLTIP = 'Transcribing… please wait';

const BUTTON =
  'inline-flex items-center justify-center gap-2 rounded-lg px-4 text-sm font-medium transition-colors ' +
  'disabled:cursor-not-allowed disabled:bg-slate-200 disabled:text-slate-400 dark:disabled:bg-slate-700 dark:disabled:text-slate-500';
const LIGHT_BUTTON = 'bg-slate-200 text-slate-800 hover:bg-slate-300 dark:bg-slate-700 dark:text-slate-100 dark:hover:bg-slate-600';
const BLUE_BUTTON = 'bg-blue-600 text-white hover:bg-blue-700';

function PanelButton({
  className,
  children,
  ...rest
}: React.ButtonHTMLAttributes<HTMLButtonElement> & { children: ReactNode }) {
  return (
    <button type="button" className={joinClassNames(BUTTON, className)} {...rest}>
      {children}
    </button>
  );
}

// Where audio enters the application: the microphone, an online meeting (system audio and the
// microphone mixed into one stereo file), a chosen or dropped file; and what to do with the
// recording that is ready.
export function RecorderPanel({
  language,
  maxFileSizeMb,
  credential,
  cloudBlockedReason = null,
  ensureCredit,
  onTranscriptAppend,
  onError,
  restoreHeld,
  onHeldRestored,
}: RecorderPanelProps) {
  const { isTranscribing, transcribeFile, transcribeMeeting } = useTranscription();
  const showToast = useShowToast();
  const systemAudio = useSystemAudioSupport();

  // The machine's state is read and written synchronously, so a second event in the same moment
  // (a double click) already meets the state the first one left.
  const machine = useRef<RecorderState>(IDLE);
  const [state, setState] = useState<RecorderState>(IDLE);
  const runEffect = useRef<(effect: RecorderEffect) => void>(() => undefined);
  const dispatch = useCallback((event: RecorderEvent) => {
    const { state: next, effects } = reduceRecorder(machine.current, event);
    machine.current = next;
    setState(next);
    effects.forEach((effect) => runEffect.current(effect));
  }, []);
  const mic = useMicRecorder(dispatch);
  const { recordingDuration, mediaStream } = mic;

  const [discardDialogOpen, setDiscardDialogOpen] = useState(false);
  const [discardSaving, setDiscardSaving] = useState(false);
  const [voiceDialogOpen, setVoiceDialogOpen] = useState(false);
  const [pendingUploadPath, setPendingUploadPath] = useState<string | null>(null);
  const [transcriptionProgress, setTranscriptionProgress] = useState<TranscriptionProgress>(NO_PROGRESS);
  const [secondsPerPart, setSecondsPerPart] = useState<number | undefined>(undefined);
  const firstProgressAtMs = useRef(0);

  const ready = state.status === 'ready' || state.status === 'transcribing' ? state.recording : null;
  const readyIsMeeting = ready?.kind === 'meeting';
  const isRecording = state.status === 'recording' || state.status === 'stopping';
  const isStarting = state.status === 'starting' || state.status === 'startingCapture';
  const meetingActive =
    state.status === 'startingCapture' ||
    state.status === 'finishing' ||
    ((state.status === 'starting' || isRecording) && state.meeting !== null);

  const options = useCallback(
    (model: string): TranscriptionOptions | null => {
      if (credential === null) return null;
      return {
        provider: TRANSCRIPTION_PROVIDER,
        model,
        apiKey: credential.apiKey,
        endpoint: credential.endpoint,
        maxFileSizeMb,
        ...(language !== '' && { language }),
      };
    },
    [credential, language, maxFileSizeMb],
  );

  // Progress of a long file transcribed part by part.
  useNativeEvent('transcription-progress', (event) => {
    const next = trackProgress(
      { progress: transcriptionProgress, firstProgressAtMs: firstProgressAtMs.current, secondsPerPart },
      event,
      Date.now(),
    );
    firstProgressAtMs.current = next.firstProgressAtMs;
    setTranscriptionProgress(next.progress);
    setSecondsPerPart(next.secondsPerPart);
  });
  useEffect(() => {
    if (!isTranscribing) {
      setTranscriptionProgress(NO_PROGRESS);
      setSecondsPerPart(undefined);
    }
  }, [isTranscribing]);

  // Transcribes a recording (a microphone file, or a meeting mix as two sides) and appends the
  // text; a failure is reported, an empty text does nothing.
  const transcribeRecording = async (path: string, asMeeting: boolean) => {
    if (!(await ensureCredit())) return;
    const chosen = options(MODEL_ONE_VOICE);
    if (chosen === null) {
      onError(cloudBlockedReason ?? CONNECTING_TEXT);
      return;
    }
    const outcome = await (asMeeting ? transcribeMeeting : transcribeFile)(path, chosen);
    if (outcome.error !== undefined) onError(outcome.error);
    else if (outcome.text) {
      onTranscriptAppend(outcome.text, asMeeting ? 'meeting' : 'mic');
      showToast(asMeeting ? 'Meeting transcription complete' : 'Transcription complete', 'success');
    }
  };

  // Carries out what the machine decided and feeds the outcome back to it. Read anew at every
  // rendering, so an effect always meets the latest settings and credential.
  runEffect.current = (effect: RecorderEffect) => {
    switch (effect.type) {
      case 'startCapture':
        call('start_system_audio_capture').then(
          ({ path }) => dispatch({ type: 'captureStarted', systemPath: path }),
          (failure: unknown) => dispatch({ type: 'captureStartFailed', error: captureStartFailedText(failure) }),
        );
        return;
      case 'startMic':
        mic.startMic(effect.systemPath);
        return;
      case 'stopMic':
        mic.stopMic();
        return;
      case 'stopCapture':
        call('stop_system_audio_capture').then(
          (stopped) =>
            dispatch({ type: 'captureStopped', systemPath: stopped.path, startedAtEpochMs: stopped.startedAtEpochMs, peak: stopped.peak }),
          (failure: unknown) => dispatch({ type: 'captureStopFailed', error: errorText(failure) }),
        );
        return;
      case 'abandonCapture':
        call('stop_system_audio_capture')
          .then(({ path }) => call('delete_temp_audio', { path }))
          .catch(() => undefined);
        return;
      case 'mix':
        call('mix_meeting_audio', { micPath: effect.micPath, systemPath: effect.systemPath, sysLeadMs: effect.sysLeadMs }).then(
          (path) => dispatch({ type: 'mixDone', path }),
          (failure: unknown) => dispatch({ type: 'mixFailed', error: errorText(failure) }),
        );
        return;
      case 'transcribe':
        void transcribeRecording(effect.path, effect.kind === 'meeting').finally(() => dispatch({ type: 'transcribed' }));
        return;
      case 'delete':
        effect.paths.forEach((path) => call('delete_temp_audio', { path }).catch(() => undefined));
        return;
      case 'report':
        onError(effect.text);
        return;
      case 'toast':
        showToast(effect.text, effect.tone);
        return;
      case 'restored':
        onHeldRestored?.(effect.accepted);
        return;
    }
  };

  // A recording recovered from an interrupted run, once it is handed over.
  useEffect(() => {
    if (restoreHeld === null) return;
    const held = heldFromRecoverable(restoreHeld);
    if (held === null) onHeldRestored?.(false);
    else dispatch({ type: 'restore', held });
  }, [restoreHeld]);

  const startMeeting = async () => {
    if (!systemAudio.supported || machine.current.status !== 'idle') return;
    if (!(await ensureCredit())) return;
    dispatch({ type: 'start', meeting: true });
  };

  const chooseUpload = async () => {
    try {
      const chosen = await openFileDialog({
        multiple: false,
        filters: [{ name: 'Audio', extensions: [...SUPPORTED_AUDIO_EXTENSIONS] }],
      });
      const path = Array.isArray(chosen) ? (chosen[0] ?? null) : chosen;
      if (path === null) return;
      setPendingUploadPath(path);
      setVoiceDialogOpen(true);
    } catch (failure) {
      onError(exceptionMessage(failure, 'Upload failed'));
    }
  };

  const acceptDroppedFile = (path: string) => {
    if (isTranscribing) {
      showToast('Already transcribing — please wait', 'error');
      return;
    }
    if (meetingActive || isRecording || isStarting) {
      showToast('Stop the current recording first', 'error');
      return;
    }
    setPendingUploadPath(path);
    setVoiceDialogOpen(true);
  };

  const transcribeUpload = async (severalVoices: boolean) => {
    const path = pendingUploadPath;
    if (path === null) return;
    setVoiceDialogOpen(false);
    try {
      if (!(await ensureCredit())) return;
      const chosen = options(severalVoices ? MODEL_SEVERAL_VOICES : MODEL_ONE_VOICE);
      if (chosen === null) {
        onError(cloudBlockedReason ?? CONNECTING_TEXT);
        return;
      }
      const outcome = await transcribeFile(path, chosen);
      if (outcome.error !== undefined) onError(outcome.error);
      else if (outcome.text) {
        onTranscriptAppend(outcome.text, 'upload');
        showToast('Upload transcribed', 'success');
      }
    } finally {
      setPendingUploadPath(null);
    }
  };

  // Saves a copy of the ready recording where the user says (and the other side of an unmixed
  // meeting beside it); false when the dialog was cancelled.
  const copyRecording = async (): Promise<boolean> => {
    if (ready === null) return false;
    const destPath = await saveFileDialog({ defaultPath: copyDefaultPath(ready.path, Date.now()) });
    if (destPath === null) return false;
    await call('copy_audio_to', { sourcePath: ready.path, destPath });
    if (ready.kind === 'mic' && ready.keptSystemPath !== null) {
      await call('copy_audio_to', { sourcePath: ready.keptSystemPath, destPath: keptTrackCopyPath(destPath) });
    }
    return true;
  };

  const saveCopy = async () => {
    try {
      if (await copyRecording()) showToast('Recording saved', 'success');
    } catch (failure) {
      onError(exceptionMessage(failure, 'Save failed'));
    }
  };

  const discardRecording = () => {
    dispatch({ type: 'discard' });
    setDiscardDialogOpen(false);
    showToast('Recording discarded', 'success');
  };

  const saveAndDiscard = async () => {
    setDiscardSaving(true);
    try {
      if (await copyRecording()) {
        showToast('Recording saved and discarded', 'success');
        dispatch({ type: 'discard' });
        setDiscardDialogOpen(false);
      }
    } catch (failure) {
      onError(exceptionMessage(failure, 'Save failed'));
    }
    setDiscardSaving(false);
  };

  const idleView = (
    <div className="grid grid-cols-3 gap-3">
      <PanelButton
        className="h-12 bg-red-600 text-white hover:bg-red-700"
        disabled={isTranscribing || isStarting}
        title={isTranscribing ? BUSY_TOOLTIP : undefined}
        onClick={() => dispatch({ type: 'start', meeting: false })}
      >
        <Mic size={18} aria-hidden="true" />
        Record
      </PanelButton>
      <PanelButton
        className={joinClassNames('h-12', BLUE_BUTTON)}
        disabled={!systemAudio.supported || isTranscribing || isStarting}
        title={isTranscribing ? BUSY_TOOLTIP : (systemAudio.reason ?? 'Record audio from this meeting')}
        onClick={() => void startMeeting()}
      >
        <Mic size={18} aria-hidden="true" />
        Record Online Meeting
      </PanelButton>
      <PanelButton
        className="h-12 bg-slate-800 text-white hover:bg-slate-900 dark:bg-slate-600 dark:hover:bg-slate-500"
        disabled={isTranscribing}
        title={isTranscribing ? BUSY_TOOLTIP : undefined}
        onClick={() => void chooseUpload()}
      >
        <Upload size={18} aria-hidden="true" />
        Upload
      </PanelButton>
    </div>
  );

  const recordingView = (
    <div className="flex flex-wrap items-center gap-3">
      <span className="relative flex h-3 w-3" aria-hidden="true">
        <span className="absolute inline-flex h-full w-full animate-ping rounded-full bg-red-400 opacity-75" />
        <span className="relative inline-flex h-3 w-3 rounded-full bg-red-500" />
      </span>
      {mediaStream !== null && <WaveformTrace stream={mediaStream} className="text-[rgb(239,68,68)]" width={60} height={16} />}
      {meetingActive && (
        <span className="rounded-full bg-blue-100 px-2 py-0.5 text-xs font-medium text-blue-700 dark:bg-blue-900/60 dark:text-blue-200">
          Meeting
        </span>
      )}
      <span className="font-mono text-lg tabular-nums" aria-label="Elapsed time">
        {formatElapsed(recordingDuration)}
      </span>
      <div className="ml-auto flex gap-2">
        <PanelButton className={joinClassNames('h-10', LIGHT_BUTTON)} title="Stop recording (do not transcribe)" disabled={state.status !== 'recording'} onClick={() => dispatch({ type: 'stop', transcribe: false })}>
          <Square size={16} aria-hidden="true" />
          Stop
        </PanelButton>
        <PanelButton className={joinClassNames('h-10', BLUE_BUTTON)} title="Stop and immediately transcribe" disabled={state.status !== 'recording'} onClick={() => dispatch({ type: 'stop', transcribe: true })}>
          <Square size={16} aria-hidden="true" />
          Stop &amp; Transcribe
        </PanelButton>
      </div>
    </div>
  );

  const finishingView = (
    <div role="status" className="flex items-center gap-2 rounded-lg bg-slate-100 px-3 py-3 text-sm font-medium text-slate-700 dark:bg-slate-700/60 dark:text-slate-200">
      <LoaderCircle size={16} className="animate-spin" aria-hidden="true" />
      {FINISHING_TEXT}
    </div>
  );

  const readyView = (
    <div className="flex flex-wrap items-center gap-2 rounded-lg bg-green-50 px-3 py-2 dark:bg-green-950/40">
      <span className="mr-auto text-sm font-medium text-green-800 dark:text-green-200">
        Recording ready ({formatElapsed(recordingDuration)})
      </span>
      <PanelButton
        className={joinClassNames('h-10', isTranscribing ? '' : BLUE_BUTTON)}
        disabled={isTranscribing}
        title={isTranscribing ? undefined : (cloudBlockedReason ?? undefined)}
        onClick={() => dispatch({ type: 'transcribe' })}
      >
        {isTranscribing ? (
          <>
            <LoaderCircle size={16} className="animate-spin" aria-hidden="true" />
            Transcribing…
          </>
        ) : (
          'Transcribe'
        )}
      </PanelButton>
      <PanelButton className={joinClassNames('h-10', LIGHT_BUTTON)} title="Save a copy to your computer" onClick={() => void saveCopy()}>
        Save Copy
      </PanelButton>
      <button
        type="button"
        title="Discard recording (or save first)"
        aria-label="Discard recording (or save first)"
        onClick={() => setDiscardDialogOpen(true)}
        className="inline-flex h-10 w-10 items-center justify-center rounded-lg text-slate-500 hover:bg-red-50 hover:text-red-600 dark:text-slate-400 dark:hover:bg-red-950/40 dark:hover:text-red-400"
      >
        <X size={18} aria-hidden="true" />
      </button>
    </div>
  );

  return (
    <AudioDropZone onFileDrop={acceptDroppedFile} isProcessing={isTranscribing} disabled={credential === null}>
      <section
        aria-label="Recorder"
        className="flex flex-col gap-3 rounded-xl border border-slate-200 bg-white p-4 shadow-sm dark:border-slate-700 dark:bg-slate-800/60"
      >
        {isRecording ? recordingView : state.status === 'finishing' ? finishingView : ready !== null ? readyView : idleView}
        {isTranscribing &&
          (readyIsMeeting ? (
            <TranscriptionProgressCard done={0} total={0} isMeeting />
          ) : (
            <TranscriptionProgressCard
              done={transcriptionProgress.done}
              total={transcriptionProgress.total}
              secondsPerPart={secondsPerPart}
            />
          ))}
      </section>
      <DiscardRecordingDialog
        isOpen={discardDialogOpen}
        canSave
        isSaving={discardSaving}
        onSaveAndDiscard={() => void saveAndDiscard()}
        onDiscard={discardRecording}
        onCancel={() => setDiscardDialogOpen(false)}
      />
      <VoiceCountDialog
        isOpen={voiceDialogOpen}
        onOneVoice={() => void transcribeUpload(false)}
        onMultipleVoices={() => void transcribeUpload(true)}
        onCancel={() => {
          setVoiceDialogOpen(false);
          setPendingUploadPath(null);
        }}
      />
    </AudioDropZone>
  );
}
