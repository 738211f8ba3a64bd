import { useEffect, useState } from 'react';

import { getVersion } from '../../lib/ipc';
import { logger } from '../../lib/logger';

// The application's version, asked for once; empty until known or when the request fails.
export function useAppVersion(): string {
  const [version, setVersion] = useState('');
  useEffect(() => {
    let live = true;
    getVersion().then(
      (text) => {
        if (live) setVersion(text);
      },
      (error: unknown) => logger.warn('Could not read the application version', error),
    );
    return () => {
      live = false;
    };
  }, []);
  return version;
}
