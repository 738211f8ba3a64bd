import { Copy, Eraser } from 'lucide-react';
import { useDeferredValue, useMemo, useState } from 'react';

import { useShowToast } from '../../components/toasts/useToasts';
import { errorText } from '../../lib/errorText';
import { isBlank } from '../../lib/whitespace';
import { SMALL_BUTTON_CLASSES } from './editorStyles';
import { countsLine, makeWordCounter } from './summaryLogic';
import { TextEditorFrame } from './TextEditorFrame';

export interface TranscriptEditorProps {
  value: string;
  onChange: (text: string) => void;
  onClear: () => void;
}

export function TranscriptEditor({ value, onChange, onClear }: TranscriptEditorProps) {
  const showToast = useShowToast();
  // Counting a long transcript may lag a keystroke behind; typing itself never waits for it.
  const counted = useDeferredValue(value);
  // Each text is counted from the one before it, so a keystroke recounts a word, not the text.
  const [countWordsOf] = useState(makeWordCounter);
  const counts = useMemo(() => countsLine(countWordsOf(counted), counted.length), [countWordsOf, counted]);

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
    <TextEditorFrame
      label="Transcript"
      value={value}
      onChange={onChange}
      placeholder="Record, upload or type here…"
      actions={
        <>
          <button type="button" title="Copy the transcript" className={SMALL_BUTTON_CLASSES} onClick={() => void copy()}>
            <Copy size={14} aria-hidden="true" />
            Copy
          </button>
          <button type="button" title="Clear the transcript and summary" className={SMALL_BUTTON_CLASSES} onClick={onClear}>
            <Eraser size={14} aria-hidden="true" />
            Clear
          </button>
        </>
      }
    >
      <p className="text-right text-xs text-slate-600 dark:text-slate-400">{counts}</p>
    </TextEditorFrame>
  );
}
