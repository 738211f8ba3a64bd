import { X } from 'lucide-react';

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
  if (!isOpen) return null;
  return (
    <div className="fixed inset-0 flex items-center justify-center bg-black/50 p-4" style={{ zIndex: OVERLAY_LEVEL.voiceCountDialog }}>
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="voice-count-title"
        className="w-full max-w-sm rounded-xl border border-slate-200 bg-white p-5 text-slate-900 shadow-xl dark:border-slate-700 dark:bg-slate-900 dark:text-slate-100"
      >
        <div className="flex items-center justify-between">
          <h2 id="voice-count-title" className="text-lg font-semibold">
            Voice Count
          </h2>
          <button
            type="button"
            aria-label="Close"
            onClick={onCancel}
            className="inline-flex h-8 w-8 items-center justify-center rounded-lg text-slate-500 hover:bg-slate-100 hover:text-slate-800 dark:text-slate-400 dark:hover:bg-slate-800 dark:hover:text-slate-100"
          >
            <X size={18} aria-hidden="true" />
          </button>
        </div>
        <p className="mt-2 text-sm text-slate-600 dark:text-slate-300">How many people are speaking in this recording?</p>
        <div className="mt-4 flex flex-col gap-2">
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
      </div>
    </div>
  );
}
