// How a transcript becomes a request and a reply becomes a summary, and the editors' texts.
import { WHITESPACE_CLASS, isBlank, splitWhitespace, trimWhitespace } from '../../lib/whitespace';

export const SUMMARY_PROVIDER = 'zelmar-cloud';
export const NOTHING_TO_SUMMARISE = 'There is no transcription to summarise yet.';
export const SUMMARY_FAILED = 'Failed to summarise the transcription.';

const PLACEHOLDER = new RegExp(`\\{\\{[${WHITESPACE_CLASS}]*transcription[${WHITESPACE_CLASS}]*\\}\\}`, 'gu');
const THINKING_BLOCK = /<(think|thinking)>[\s\S]*?<\/\1>/gi;

// The style's template with the transcript put in at every placeholder, or after it when the
// template has none.
export function buildUserPrompt(template: string, transcript: string): string {
  PLACEHOLDER.lastIndex = 0;
  if (!PLACEHOLDER.test(template)) return `${template}\n\nTranscription:\n${transcript}`;
  // A function, so that "$&" and the like in a transcript stay as they are.
  return template.replace(PLACEHOLDER, () => transcript);
}

// The model's reasoning comes in front of the answer; the user sees the answer only.
export function stripThinkingBlocks(text: string): string {
  return trimWhitespace(text.replace(THINKING_BLOCK, ''));
}

// A refusal of the call itself arrives as a text and is shown as it is; the report command's
// own failures never reach the user.
export function summaryErrorText(failure: unknown): string {
  return typeof failure === 'string' ? failure : SUMMARY_FAILED;
}

export function countWords(text: string): number {
  return isBlank(text) ? 0 : splitWhitespace(trimWhitespace(text)).length;
}

// "{words} words · {characters} characters"; characters are UTF-16 code units of the whole text.
export function countsText(text: string, numbers: Intl.NumberFormat = new Intl.NumberFormat()): string {
  return `${numbers.format(countWords(text))} words · ${numbers.format(text.length)} characters`;
}

const two = (n: number) => String(n).padStart(2, '0');

// "summary_2025-03-05_09-05.md" in local time.
export function summaryFileName(at: Date = new Date()): string {
  const date = `${at.getFullYear()}-${two(at.getMonth() + 1)}-${two(at.getDate())}`;
  return `summary_${date}_${two(at.getHours())}-${two(at.getMinutes())}.md`;
}
