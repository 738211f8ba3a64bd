// Small rules of the styles dialog.
import { trimWhitespace } from '../../lib/whitespace';

// The row's preview: the first 60 UTF-16 units of the system prompt, always followed by "…".
export function promptPreview(systemPrompt: string): string {
  return `${systemPrompt.slice(0, 60)}…`;
}

// A selected id goes, any other id joins at the end.
export function toggleSelection(selected: readonly string[], id: string): string[] {
  return selected.includes(id) ? selected.filter((s) => s !== id) : [...selected, id];
}

// The name a saved style gets, or null when there is none to give.
export function styleNameToSave(name: string): string | null {
  const trimmed = trimWhitespace(name);
  return trimmed === '' ? null : trimmed;
}
