// One text that changes often (the transcript as it is typed), held outside the component tree:
// only the components that read it render again when it changes, not everything around them.
export interface TextStore {
  get(): string;
  set(next: string): void;
  update(change: (current: string) => string): void;
  subscribe(listener: () => void): () => void;
}

export function createTextStore(initial = ''): TextStore {
  let value = initial;
  const listeners = new Set<() => void>();
  const set = (next: string) => {
    if (next === value) return;
    value = next;
    for (const listener of [...listeners]) listener();
  };
  return {
    get: () => value,
    set,
    update: (change) => set(change(value)),
    subscribe: (listener) => {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
  };
}
