import { LoaderCircle } from 'lucide-react';
import { useRef } from 'react';

import { Dialog } from '../../components/Dialog';
import { joinClassNames } from '../../lib/joinClassNames';
import { OVERLAY_LEVEL } from '../../lib/overlay';

export interface DiscardRecordingDialogProps {
  isOpen: boolean;
  canSave: boolean;
  isSaving: boolean;
  onSaveAndDiscard: () => void;
  onDiscard: () => void;
  onCancel: () => void;
}

const BUTTON = 'inline-flex h-10 items-center justify-center gap-2 rounded-lg px-4 text-sm font-medium disabled:opacity-50';
const MESSAGE =
  'Discarding it deletes the temporary audio file from disk — this cannot be undone. To save the audio file to a location you choose, then discard it, use the Save & discard option.';

// Asks before the ready recording's temporary file goes, offering to keep a copy first.
export function DiscardRecordingDialog({ isOpen, canSave, isSaving, onSaveAndDiscard, onDiscard, onCancel }: DiscardRecordingDialogProps) {
  const saveButton = useRef<HTMLButtonElement>(null);
  const cancelButton = useRef<HTMLButtonElement>(null);

  return (
    <Dialog
      isOpen={isOpen}
      role="alertdialog"
      // The safe choice takes the focus: Save & discard when there is one, else Cancel.
      initialFocus={canSave ? saveButton : cancelButton}
      title="Discard recording?"
      description={MESSAGE}
      onClose={onCancel}
      closeOnEscape={!isSaving}
      closeOnShade={!isSaving}
      level={OVERLAY_LEVEL.discardRecordingDialog}
      className="max-w-md"
      footer={
        <div className="flex flex-wrap justify-end gap-2">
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
              className={joinClassNames(BUTTON, 'bg-green-700 text-white hover:bg-green-800')}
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
      }
    >
      <p className="pb-2 text-sm text-slate-600 dark:text-slate-300">{MESSAGE}</p>
    </Dialog>
  );
}
