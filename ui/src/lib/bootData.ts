// Answers the window puts next to the page before its script runs (`globalThis.__zelmarBootData`,
// keyed by command or facility name), so the first screen is painted without waiting for the web
// channel. A command's answer is handed out once: asked again, the native side answers, so a
// change made since the page started is never hidden behind the early answer.

type BootHost = { __zelmarBootData?: unknown };

const taken = new Set<string>();

function bootData(): Record<string, unknown> | undefined {
  const data = (globalThis as BootHost).__zelmarBootData;
  return typeof data === 'object' && data !== null ? (data as Record<string, unknown>) : undefined;
}

// The early answer for `name` while nothing has taken it, left in place: a render may read it any
// number of times, and the effect that acts on it takes it.
export function readBootAnswer<T>(
  name: string,
  isAnswer: (value: unknown) => value is T,
): { value: T } | undefined {
  const data = bootData();
  if (data === undefined || taken.has(name) || !Object.prototype.hasOwnProperty.call(data, name)) {
    return undefined;
  }
  const value = data[name];
  return isAnswer(value) ? { value } : undefined;
}

// The early answer for `name` when there is one of the expected shape, taken for good.
export function takeBootAnswer<T>(
  name: string,
  isAnswer: (value: unknown) => value is T,
): { value: T } | undefined {
  const answer = readBootAnswer(name, isAnswer);
  taken.add(name);
  return answer;
}

// An early answer that never changes while the application runs (its version): read, not taken.
export function peekBootAnswer<T>(
  name: string,
  isAnswer: (value: unknown) => value is T,
): { value: T } | undefined {
  const value = bootData()?.[name];
  return isAnswer(value) ? { value } : undefined;
}

export const isText = (value: unknown): value is string => typeof value === 'string';
export const isTextOrNull = (value: unknown): value is string | null =>
  value === null || typeof value === 'string';

// Forgets which answers were taken; for tests that start the page again.
export function resetBootAnswersForTests(): void {
  taken.clear();
}
