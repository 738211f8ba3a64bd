import { useEffect, useEffectEvent } from 'react';

import type { NativeEvents } from './commands';
import { listen } from './ipc';
import { logger } from './logger';

// Listens to a native event while the component is mounted. The latest handler is called; a
// component that goes away before the listener is in place still stops listening.
export function useNativeEvent<E extends keyof NativeEvents>(
  event: E,
  handler: (payload: NativeEvents[E]) => void,
): void {
  const latest = useEffectEvent(handler);
  useEffect(() => {
    let stopped = false;
    let unlisten: (() => void) | null = null;
    listen<NativeEvents[E]>(event, ({ payload }) => {
      if (!stopped) latest(payload);
    }).then(
      (stop) => {
        if (stopped) stop();
        else unlisten = stop;
      },
      (error: unknown) => logger.warn(`Could not listen to ${event}`, error),
    );
    return () => {
      stopped = true;
      unlisten?.();
    };
  }, [event]);
}
