export interface StyleFormProps {
  name: string;
  systemPrompt: string;
  userPrompt: string;
  onNameChange: (text: string) => void;
  onSystemPromptChange: (text: string) => void;
  onUserPromptChange: (text: string) => void;
  onSave: () => void;
  onCancel: () => void;
  // A save under way: Save waits for it.
  isSaving?: boolean;
}

const label = 'mb-1 block text-sm font-medium text-slate-700 dark:text-slate-300';
const field =
  'w-full rounded-lg border border-slate-300 bg-white px-3 py-2 text-sm text-slate-900 placeholder:text-slate-400 focus:border-blue-500 focus:outline-none dark:border-slate-600 dark:bg-slate-800 dark:text-slate-100 dark:placeholder:text-slate-500';

export function StyleForm(props: StyleFormProps) {
  return (
    <div className="flex flex-col gap-4">
      <div>
        <label htmlFor="style-name" className={label}>
          Name
        </label>
        <input
          id="style-name"
          type="text"
          value={props.name}
          // The form replaces the list it was opened from; typing starts in its first field.
          autoFocus
          placeholder="e.g. Consult summary"
          onChange={(event) => props.onNameChange(event.target.value)}
          className={field}
        />
      </div>
      <div>
        <label htmlFor="style-system-prompt" className={label}>
          System prompt
        </label>
        <textarea
          id="style-system-prompt"
          value={props.systemPrompt}
          placeholder="Instructions for the LLM (e.g. 'You are a professional minute-taker…')"
          onChange={(event) => props.onSystemPromptChange(event.target.value)}
          className={`${field} min-h-[100px] resize-none`}
          rows={6}
        />
      </div>
      <div>
        <label htmlFor="style-user-prompt" className={label}>
          User prompt
        </label>
        <p className="mb-2 text-xs text-slate-500 dark:text-slate-400">
          Just write the instruction — the transcript is added at the end automatically. (Advanced: put{' '}
          <span className="font-mono">{'{{transcription}}'}</span> in your text to place it somewhere else instead.)
        </p>
        <textarea
          id="style-user-prompt"
          value={props.userPrompt}
          placeholder="Your request to the LLM (e.g. 'Summarise the following…')"
          onChange={(event) => props.onUserPromptChange(event.target.value)}
          className={`${field} min-h-[100px] resize-none`}
          rows={4}
        />
      </div>
      <div className="flex justify-end gap-2">
        <button
          type="button"
          onClick={props.onCancel}
          className="rounded-lg bg-slate-100 px-4 py-2 text-sm font-medium text-slate-800 hover:bg-slate-200 dark:bg-slate-800 dark:text-slate-100 dark:hover:bg-slate-700"
        >
          Cancel
        </button>
        <button
          type="button"
          onClick={props.onSave}
          disabled={props.isSaving === true}
          className="rounded-lg bg-blue-600 px-4 py-2 text-sm font-medium text-white hover:bg-blue-700 disabled:cursor-wait disabled:opacity-60"
        >
          Save
        </button>
      </div>
    </div>
  );
}
