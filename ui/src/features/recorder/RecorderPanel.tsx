import { useEffect, useRef } from 'react';

import type { CloudCredential } from '../../lib/commands';
import type { Placed, TranscriptBlock } from '../../lib/transcriptBlocks';
import { useShowToast } from '../../components/toasts/useToasts';
import type { Recoverable } from '../recovery';
import { TranscriptionProgressCard, overlayProgressText, useSystemAudioSupport } from '../transcription';
import { AudioDropZone } from './AudioDropZone';
import { DiscardRecordingDialog } from './DiscardRecordingDialog';
import { FinishingBar } from './FinishingBar';
import { IdleBar } from './IdleBar';
import { ReadyBar } from './ReadyBar';
import { RecordingBar } from './RecordingBar';
import { overlayOf, viewOf } from './recorderLogic';
import { type TranscriptKind, runTranscription } from './runTranscription';
import { useCopyAndDiscard } from './useCopyAndDiscard';
import { useFocusFollowsBar } from './useFocusFollowsBar';
import { useRecorderMachine } from './useRecorderMachine';
import { useTranscriptionProgress } from './useTranscriptionProgress';
import { useUploadFlow } from './useUploadFlow';
import { VoiceCountDialog } from './VoiceCountDialog';

export type { TranscriptKind };

export interface RecorderPanelProps {
  language: string;
  maxFileSizeMb: number;
  credential: CloudCredential | null;
  // Why transcribing waits for the cloud service while there is no credential.
  cloudBlockedReason?: string | null;
  ensureCredit: () => boolean | Promise<boolean>;
  // Adds a result to the transcript and says where it went; `replacing`: the block a partial
  // meeting transcript added earlier, which this result completes.
  onTranscriptAppend: (text: string, kind: TranscriptKind, replacing?: TranscriptBlock) => Placed;
  onError: (text: string) => void;
  // A recording left by an interrupted run that the user chose to recover, handed over once.
  restoreHeld: Recoverable | null;
  // Whether the recorder took it over: it does only when nothing else is recording or ready.
  onHeldRestored?: (accepted: boolean) => void;
}

// Where audio enters the application: the microphone, an online meeting (system audio and the
// microphone mixed into one stereo file), a chosen or dropped file; and what to do with the
// recording that is ready. Which bar shows, and what each control allows, follows the recorder's
// state machine alone.
export function RecorderPanel(props: RecorderPanelProps) {
  const { credential, cloudBlockedReason = null, ensureCredit, onError, restoreHeld, onHeldRestored } = props;
  const showToast = useShowToast();
  const systemAudio = useSystemAudioSupport();
  const { state, dispatch, recordingDuration, mediaStream } = useRecorderMachine({
    checkCredit: ensureCredit,
    transcribe: (job) => runTranscription(job, { ...props, cloudBlockedReason, showToast }),
    report: onError,
    toast: showToast,
    restored: (accepted) => onHeldRestored?.(accepted),
  });
  const view = viewOf(state);
  const upload = useUploadFlow(state, dispatch, onError);
  const ready = view.bar === 'ready' ? view.recording : null;
  const copy = useCopyAndDiscard(ready, dispatch, onError, showToast);
  const job = state.status === 'transcribing' ? state.job : null;
  const { progress, secondsPerPart } = useTranscriptionProgress(job !== null);
  // Both sides of a meeting report their parts at once, unnamed: no count then.
  const bothSides = job?.kind === 'meeting' && job.partial === null;
  const panel = useRef<HTMLElement>(null);
  useFocusFollowsBar(panel, view.bar);

  // A recording recovered from an interrupted run, once it is handed over.
  useEffect(() => {
    if (restoreHeld !== null) dispatch({ type: 'restore', held: restoreHeld });
  }, [restoreHeld, dispatch]);

  return (
    <AudioDropZone
      onFileDrop={upload.acceptDroppedFile}
      busy={overlayOf(state)}
      progressText={bothSides ? null : overlayProgressText(progress.done, progress.total, secondsPerPart)}
      disabled={credential === null}
    >
      <section
        ref={panel}
        aria-label="Recorder"
        className="flex flex-col gap-3 rounded-xl border border-slate-200 bg-white p-4 shadow-sm dark:border-slate-700 dark:bg-slate-800/60"
      >
        {view.bar === 'idle' && (
          <IdleBar
            busy={view.busy}
            systemAudio={systemAudio}
            onRecord={() => dispatch({ type: 'start', meeting: false })}
            onMeeting={() => systemAudio.supported && dispatch({ type: 'start', meeting: true })}
            onUpload={() => void upload.chooseUpload()}
          />
        )}
        {view.bar === 'recording' && (
          <RecordingBar
            meeting={view.meeting}
            stopping={view.stopping}
            seconds={recordingDuration}
            mediaStream={mediaStream}
            onStop={(transcribe) => dispatch({ type: 'stop', transcribe })}
          />
        )}
        {view.bar === 'finishing' && <FinishingBar />}
        {view.bar === 'ready' && (
          <ReadyBar
            recording={view.recording}
            busy={view.busy}
            cloudBlockedReason={cloudBlockedReason}
            onTranscribe={() => dispatch({ type: 'transcribe' })}
            onSaveCopy={() => void copy.saveCopy()}
            onDiscard={() => dispatch({ type: 'askDiscard' })}
          />
        )}
        {job !== null &&
          (bothSides ? (
            <TranscriptionProgressCard done={0} total={0} isMeeting />
          ) : (
            <TranscriptionProgressCard done={progress.done} total={progress.total} secondsPerPart={secondsPerPart} />
          ))}
      </section>
      <DiscardRecordingDialog
        isOpen={view.bar === 'ready' && (view.discard === 'open' || view.discard === 'saving')}
        canSave
        isSaving={view.bar === 'ready' && view.discard === 'saving'}
        onSaveAndDiscard={() => void copy.saveAndDiscard()}
        onDiscard={() => dispatch({ type: 'discard', saved: false })}
        onCancel={() => dispatch({ type: 'discardCancelled' })}
      />
      <VoiceCountDialog
        isOpen={upload.voiceDialogOpen}
        onOneVoice={() => upload.answerVoices(false)}
        onMultipleVoices={() => upload.answerVoices(true)}
        onCancel={upload.cancelVoices}
      />
    </AudioDropZone>
  );
}
