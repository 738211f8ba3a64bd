// The credit check before an action that spends credit, free of React: one status question
// bounded in time, and the verdict drawn from what came back.
import type { MeResponse } from '../../lib/commands';
import { errorText } from '../../lib/errorText';
import { hasCredit, isRegistrationPending } from './cloudAccountLogic';

// How long the check waits for the service's answer before it goes by the status it has: a
// service that hangs must not leave Summarize or Transcribe without a word.
export const CREDIT_CHECK_LIMIT_MS = 5_000;

// What a question asked within a time limit came to.
export type Asked<T> = { kind: 'answered'; value: T } | { kind: 'failed'; failure: unknown } | { kind: 'late' };

// Asks once and waits at most `limitMs` for the answer; an answer after that is the question's
// own business (it may still be put to use by whoever asked).
export function askWithin<T>(question: Promise<T>, limitMs: number): Promise<Asked<T>> {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve({ kind: 'late' }), limitMs);
    question.then(
      (value) => resolve({ kind: 'answered', value }),
      (failure: unknown) => resolve({ kind: 'failed', failure }),
    );
    const stop = () => clearTimeout(timer);
    question.then(stop, stop);
  });
}

// Whether the action may spend credit: by the answer when one came in time, else by the latest
// status the page has by then (a refresh may have brought one meanwhile).
export function creditVerdict(asked: Asked<MeResponse>, latest: MeResponse | null): boolean {
  return hasCredit(asked.kind === 'answered' ? asked.value : latest);
}

// The console line for a question that failed, or null for a registration still under way.
export function creditCheckWarning(failure: unknown): string | null {
  const text = errorText(failure);
  return isRegistrationPending(text) ? null : text;
}
