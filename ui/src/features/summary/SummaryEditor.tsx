import { Copy, Eraser, Save } from 'lucide-react';
import { useState } from 'react';

import { useShowToast } from '../../components/toasts/useToasts';
import { errorText } from '../../lib/errorText';
import { saveTextAs } from './api';
import { SMALL_BUTTON_CLASSES } from './editorStyles';
import { summaryFileName } from './summaryLogic';
import { TextEditorFrame } from './TextEditorFrame';

export interface SummaryEditorProps {
  value: string;
  onChange: (text: string) => void;
  onClear: () => void;
}

const ACTION_CLASSES =
  'inline-flex items-center gap-2 rounded-lg border border-slate-300 bg-white px-4 py-2 text-sm font-medium ' +
  'text-slate-700 hover:bg-slate-50 disabled:cursor-not-allowed disabled:opacity-50 ' +
  'dark:border-slate-600 dark:bg-slate-800 dark:text-slate-200 dark:hover:bg-slate-700';

export function SummaryEditor({ value, onChange, onClear }: SummaryEditorProps) {
  const showToast = useShowToast();
  const [isSaving, setIsSaving] = useState(false);
  // Spaces are a summary too: only an empty text has nothing to copy or save.
  const isEmpty = value === '';

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(value);
      showToast('Copied to clipboard', 'success');
    } catch (failure) {
      showToast(errorText(failure), 'error');
    }
  };

  const save = async () => {
    const content = value;
    try {
      if (await saveTextAs(summaryFileName(), content, () => setIsSaving(true))) showToast('Summary saved', 'success');
    } catch (failure) {
      showToast(errorText(failure), 'error');
    } finally {
      setIsSaving(false);
    }
  };

  return (
    <TextEditorFrame
      label="Summary"
      value={value}
      onChange={onChange}
      placeholder="Your summary will appear here"
      actions={
        <button type="button" title="Clear the summary" className={SMALL_BUTTON_CLASSES} onClick={onClear}>
          <Eraser size={14} aria-hidden="true" />
          Clear
        </button>
      }
    >
      <div className="flex justify-center gap-3">
        <button type="button" className={ACTION_CLASSES} disabled={isEmpty} onClick={() => void copy()}>
          <Copy size={16} aria-hidden="true" />
          Copy
        </button>
        <button type="button" className={ACTION_CLASSES} disabled={isEmpty || isSaving} onClick={() => void save()}>
          <Save size={16} aria-hidden="true" />
          {isSaving ? 'Saving…' : 'Save as file…'}
        </button>
      </div>
    </TextEditorFrame>
  );
}
