import { type ReactNode, useId, useLayoutEffect, useRef } from 'react';

import { TEXT_AREA_CLASSES } from './editorStyles';

export interface TextEditorFrameProps {
  label: string;
  // The small buttons at the right of the label.
  actions: ReactNode;
  value: string;
  onChange: (text: string) => void;
  placeholder: string;
  // What stands under the text area.
  children: ReactNode;
}

// The labelled text area that the transcript and summary editors share; it keeps no text of its
// own, so whatever the main screen holds shows at once.
export function TextEditorFrame({ label, actions, value, onChange, placeholder, children }: TextEditorFrameProps) {
  const labelId = useId();
  const area = useRef<HTMLTextAreaElement>(null);
  // What the text area holds, as it last reported it or was given it: comparing with this
  // instead of reading the area back spares a copy of a long transcript per keystroke.
  const shown = useRef('');
  // The text area is written only when the text differs from what it shows, never through its
  // default value: with a long transcript, React's controlled text area would also copy the
  // whole text into the element's content on every keystroke.
  useLayoutEffect(() => {
    const node = area.current;
    if (node !== null && shown.current !== value) {
      node.value = value;
      shown.current = value;
    }
  }, [value]);
  return (
    <section aria-labelledby={labelId} className="flex flex-col gap-2">
      <div className="flex items-center justify-between">
        <label id={labelId} htmlFor={`${labelId}-text`} className="text-sm font-semibold">
          {label}
        </label>
        <div className="flex items-center gap-1">{actions}</div>
      </div>
      <textarea
        id={`${labelId}-text`}
        ref={area}
        onChange={(event) => {
          shown.current = event.target.value;
          onChange(shown.current);
        }}
        placeholder={placeholder}
        className={TEXT_AREA_CLASSES}
      />
      {children}
    </section>
  );
}
