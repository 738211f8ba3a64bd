// The page's one way from a failure value to a display text: a command's rejection text, a
// ZelmarError object, the ApiError form with its nested message, a thrown exception, anything.
export function errorText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (typeof value === 'object' && value !== null) {
    const message = (value as { message?: unknown }).message;
    if (typeof message === 'string') return message;
    if (typeof message === 'object' && message !== null) {
      const inner = (message as { message?: unknown }).message;
      if (typeof inner === 'string') return inner;
    }
    // An exception's message is handed on as it is.
    if (value instanceof Error) return value.message as unknown as string;
    try {
      return JSON.stringify(value);
    } catch {
      return '[unknown error]';
    }
  }
  return String(value);
}
