import { useLayoutEffect, useRef } from 'react';

// The latest value a component rendered with, for callbacks that outlive the render they were
// made in (a timer, an awaited reply). Written once the render is committed, so a render that
// React throws away never leaks into them.
export function useLatest<T>(value: T): { readonly current: T } {
  const ref = useRef(value);
  useLayoutEffect(() => {
    ref.current = value;
  });
  return ref;
}
