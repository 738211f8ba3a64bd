import { Copy, Eraser } from 'lucide-react';
import { useDeferredValue, useId, useMemo } from 'react';

import { useShowToast } from '../../components/toasts/useToasts';
import { errorText } from '../../lib/errorText';
import { isBlank } from '../../lib/whitespace';
import { SMALL_BUTTON_CLASSES, TEXT_AREA_CLASSES } from './editorStyles';
import { countsText } from './summaryLogic';

export interface TranscriptEditorProps {
  value: string;
  onChange: (text: string) => void;
  onClear: () => void;
}

export function TranscriptEditor({ value, onChange, onClear }: TranscriptEditorProps) {
  const showToast = useShowToast();
  const labelId = useId();
  // Counting a long transcript may lag a keystroke behind; typing itself never waits for it.
  const counted = useDeferredValue(value);
  const counts = useMemo(() => countsText(counted), [counted]);

  const copy = async () => {
    if (isBlank(value)) {
      showToast('Nothing to copy yet', 'warning');
      return;
    }
    try {
      await navigator.clipboard.writeText(value);
      showToast('Transcript copied', 'success');
    } catch (failure) {
      showToast(errorText(failure), 'error');
    }
  };

  return (
    <section aria-labelledby={labelId} className="flex flex-col gap-2">
      <div className="flex items-center justify-between">
        <label id={labelId} htmlFor={`${labelId}-text`} className="text-sm font-semibold">
          Transcript
        </label>
        <div className="flex items-center gap-1">
          <button type="button" title="Copy the transcript" className={SMALL_BUTTON_CLASSES} onClick={() => void copy()}>
            <Copy size={14} aria-hidden="true" />
            Copy
          </button>
          <button type="button" title="Clear the transcript and summary" className={SMALL_BUTTON_CLASSES} onClick={onClear}>
            <Eraser size={14} aria-hidden="true" />
            Clear
          </button>
        </div>
      </div>
      <textarea
        id={`${labelId}-text`}
        value={value}
        onChange={(event) => onChange(event.target.value)}
        placeholder="Record, upload or type here…"
        className={TEXT_AREA_CLASSES}
      />
      <p className="text-right text-xs text-slate-500 dark:text-slate-400">{counts}</p>
    </section>
  );
}
