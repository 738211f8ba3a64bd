import { call } from '../../lib/commands';
import { saveFileDialog } from '../../lib/ipc';
import { SUMMARY_PROVIDER } from './summaryLogic';

export interface SummaryOptions {
  apiKey: string;
  endpoint: string;
  model: string;
  maxTokens: number;
  temperature: number;
}

// The plain system-and-user request: no thinking, effort or prompt ids.
export function requestReport(systemPrompt: string, userPrompt: string, options: SummaryOptions) {
  return call('generate_report', {
    provider: SUMMARY_PROVIDER,
    model: options.model,
    apiKey: options.apiKey,
    maxTokens: options.maxTokens,
    temperature: options.temperature,
    systemPrompt,
    userPrompt,
    thinking: null,
    effort: null,
    extendedContext: null,
    endpoint: options.endpoint,
    promptId: null,
  });
}

// Asks where to save, then writes the text there; false when the user cancelled. `onChosen` runs
// once a path has been chosen, before the write: the dialog itself is no save in progress.
export async function saveTextAs(defaultPath: string, content: string, onChosen?: () => void): Promise<boolean> {
  const path = await saveFileDialog({
    defaultPath,
    filters: [
      { name: 'Markdown', extensions: ['md'] },
      { name: 'Text', extensions: ['txt'] },
    ],
  });
  if (path === null) return false;
  onChosen?.();
  await call('write_text_file', { path, content });
  return true;
}
