import { Dialog } from '../../components/Dialog';
import { OVERLAY_LEVEL } from '../../lib/overlay';

export interface VoiceCountDialogProps {
  isOpen: boolean;
  onOneVoice: () => void;
  onMultipleVoices: () => void;
  onCancel: () => void;
}

const CHOICE = 'h-12 w-full rounded-lg bg-blue-600 text-sm font-medium text-white hover:bg-blue-700';

// One voice or several decides the transcription model. Closes only through its buttons.
export function VoiceCountDialog({ isOpen, onOneVoice, onMultipleVoices, onCancel }: VoiceCountDialogProps) {
  return (
    <Dialog
      isOpen={isOpen}
      title="Voice Count"
      onClose={onCancel}
      closeButton
      level={OVERLAY_LEVEL.voiceCountDialog}
      className="max-w-sm"
    >
      <p className="text-sm text-slate-600 dark:text-slate-300">How many people are speaking in this recording?</p>
      <div className="mb-3 mt-4 flex flex-col gap-2">
        <button type="button" className={CHOICE} onClick={onOneVoice}>
          One voice
        </button>
        <button type="button" className={CHOICE} onClick={onMultipleVoices}>
          Multiple voices
        </button>
        <button
          type="button"
          onClick={onCancel}
          className="h-10 w-full rounded-lg bg-slate-200 text-xs font-medium text-slate-700 hover:bg-slate-300 dark:bg-slate-700 dark:text-slate-200 dark:hover:bg-slate-600"
        >
          Cancel
        </button>
      </div>
    </Dialog>
  );
}
