import { RotateCcw } from 'lucide-react';

import { Dialog } from '../../components/Dialog';
import { useShowToast } from '../../components/toasts/useToasts';
import { errorText } from '../../lib/errorText';
import { ask } from '../../lib/ipc';
import { PRODUCT_NAME } from '../../lib/product';
import { useAppVersion } from './useAppVersion';

export interface SettingsDialogProps {
  isOpen: boolean;
  onClose: () => void;
  language: string;
  // Settles once the choice has been saved; rejects with the reason when it was not.
  onLanguageChange: (language: string) => Promise<void>;
  onEditStyles: () => void;
  onRestoreOriginalStyles: () => Promise<number>;
}

const LANGUAGES = [
  { value: 'nl', label: 'Nederlands (Dutch)' },
  { value: 'en', label: 'English' },
  { value: '', label: 'Auto-detect' },
] as const;

const RESTORE_QUESTION =
  'Put the built-in summary styles back as the app shipped them?\n\n' +
  'Styles you made yourself stay; only the built-in ones are restored, including any you edited or deleted.';

const sectionLabel = 'mb-2 block text-sm font-medium text-slate-700 dark:text-slate-300';
const wideButton =
  'flex w-full items-center justify-center gap-2 rounded-lg border border-slate-200 bg-white px-4 py-2 text-sm font-medium text-slate-800 hover:bg-slate-50 dark:border-slate-700 dark:bg-slate-800 dark:text-slate-100 dark:hover:bg-slate-700';

export function SettingsDialog({
  isOpen,
  onClose,
  language,
  onLanguageChange,
  onEditStyles,
  onRestoreOriginalStyles,
}: SettingsDialogProps) {
  const showToast = useShowToast();
  const version = useAppVersion();

  const restore = async () => {
    try {
      if (!(await ask(RESTORE_QUESTION, { title: 'Restore original styles', kind: 'warning' }))) return;
      const count = await onRestoreOriginalStyles();
      if (count > 0) showToast(`Restored ${count} original style(s)`, 'success');
      else showToast('The original styles were already as they shipped.', 'info');
    } catch (error) {
      showToast(errorText(error), 'error');
    }
  };

  const chooseLanguage = (value: string) =>
    onLanguageChange(value).catch((error: unknown) => showToast(errorText(error), 'error'));

  return (
    <Dialog
      isOpen={isOpen}
      title="Settings"
      onClose={onClose}
      closeOnEscape
      closeOnShade
      closeButton
      className="max-w-md"
    >
      <div className="flex flex-col gap-6 pb-4">
        <fieldset>
          <legend className={sectionLabel}>Transcription language</legend>
          <div className="flex flex-col gap-1">
            {LANGUAGES.map((option) => (
              <label
                key={option.value}
                className="flex cursor-pointer items-center gap-3 rounded-lg px-2 py-1.5 text-sm hover:bg-slate-50 dark:hover:bg-slate-800"
              >
                <input
                  type="radio"
                  name="language"
                  value={option.value}
                  checked={language === option.value}
                  onChange={() => void chooseLanguage(option.value)}
                  className="h-4 w-4 accent-blue-600 dark:accent-blue-500 dark:[color-scheme:dark]"
                />
                {option.label}
              </label>
            ))}
          </div>
        </fieldset>

        <div>
          <span className={sectionLabel}>Summary styles</span>
          <div className="flex flex-col gap-2">
            <button
              type="button"
              className={wideButton}
              onClick={() => {
                onEditStyles();
                onClose();
              }}
            >
              Edit styles…
            </button>
            <button type="button" className={wideButton} onClick={() => void restore()}>
              <RotateCcw size={16} aria-hidden="true" />
              Restore original styles
            </button>
            <p className="text-xs text-slate-500 dark:text-slate-400">
              Brings back the styles the app ships with. Your own styles stay where they are.
            </p>
          </div>
        </div>

        <div className="border-t border-slate-200 pt-4 dark:border-slate-700">
          <h3 className="mb-1 text-sm font-semibold">About</h3>
          <p className="text-sm text-slate-700 dark:text-slate-300">
            {version === '' ? PRODUCT_NAME : `${PRODUCT_NAME} v${version}`}
          </p>
          <p className="mt-1 text-xs text-slate-500 dark:text-slate-400">
            Powered by ffmpeg — Licensed under the GNU General Public License (mere aggregation). See{' '}
            <span className="font-mono">LICENSE.ffmpeg</span> in the app bundle.
          </p>
        </div>
      </div>
    </Dialog>
  );
}
