import { LoaderCircle } from 'lucide-react';
import { useEffect, useRef } from 'react';

import { joinClassNames } from '../../lib/joinClassNames';
import { OVERLAY_LEVEL, useEscapeKey } from '../../lib/overlay';

export interface DiscardRecordingDialogProps {
  isOpen: boolean;
  canSave: boolean;
  isSaving: boolean;
  onSaveAndDiscard: () => void;
  onDiscard: () => void;
  onCancel: () => void;
}

const BUTTON = 'inline-flex h-10 items-center justify-center gap-2 rounded-lg px-4 text-sm font-medium disabled:opacity-50';

// Asks before the ready recording's temporary file goes, offering to keep a copy first.
export function DiscardRecordingDialog({ isOpen, canSave, isSaving, onSaveAndDiscard, onDiscard, onCancel }: DiscardRecordingDialogProps) {
  const saveButton = useRef<HTMLButtonElement>(null);
  const cancelButton = useRef<HTMLButtonElement>(null);

  useEscapeKey(isOpen, () => {
    if (!isSaving) onCancel();
  });

  useEffect(() => {
    if (isOpen) (canSave ? saveButton : cancelButton).current?.focus();
    // Only on opening: a save that ends must not pull the focus around.
  }, [isOpen]);

  if (!isOpen) return null;
  return (
    <div className="fixed inset-0 flex items-center justify-center" style={{ zIndex: OVERLAY_LEVEL.discardRecordingDialog }}>
      <div
        className="absolute inset-0 bg-black/50"
        data-testid="discard-recording-shade"
        onClick={() => {
          if (!isSaving) onCancel();
        }}
      />
      <div
        role="alertdialog"
        aria-modal="true"
        aria-labelledby="discard-recording-title"
        aria-describedby="discard-recording-message"
        className="relative mx-4 w-full max-w-md rounded-xl border border-slate-200 bg-white p-6 text-slate-900 shadow-xl dark:border-slate-700 dark:bg-slate-900 dark:text-slate-100"
      >
        <h2 id="discard-recording-title" className="text-lg font-semibold">
          Discard recording?
        </h2>
        <p id="discard-recording-message" className="mt-2 text-sm text-slate-600 dark:text-slate-300">
          Discarding it deletes the temporary audio file from disk — this cannot be undone. To save the audio file to a
          location you choose, then discard it, use the Save &amp; discard option.
        </p>
        <div className="mt-5 flex flex-wrap justify-end gap-2">
          <button
            ref={cancelButton}
            type="button"
            disabled={isSaving}
            onClick={onCancel}
            className={joinClassNames(BUTTON, 'bg-slate-200 text-slate-800 hover:bg-slate-300 dark:bg-slate-700 dark:text-slate-100 dark:hover:bg-slate-600')}
          >
            Cancel
          </button>
          <button
            type="button"
            disabled={isSaving}
            onClick={onDiscard}
            className={joinClassNames(BUTTON, 'bg-red-600 text-white hover:bg-red-700')}
          >
            Discard
          </button>
          {canSave && (
            <button
              ref={saveButton}
              type="button"
              disabled={isSaving}
              onClick={onSaveAndDiscard}
              className={joinClassNames(BUTTON, 'bg-green-600 text-white hover:bg-green-700')}
            >
              {isSaving ? (
                <>
                  <LoaderCircle size={16} className="animate-spin" aria-hidden="true" />
                  Saving…
                </>
              ) : (
                'Save & discard'
              )}
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
