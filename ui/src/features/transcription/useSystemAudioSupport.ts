import { useEffect, useState } from 'react';

import { type SystemAudioSupport, call } from '../../lib/commands';
import { errorText } from '../../lib/errorText';
import { logger } from '../../lib/logger';

// Asked once per component; until the answer comes, capture counts as unsupported.
export function useSystemAudioSupport(): SystemAudioSupport {
  const [support, setSupport] = useState<SystemAudioSupport>({ supported: false, reason: null });
  useEffect(() => {
    let gone = false;
    call('system_audio_support').then(
      (reply) => {
        if (!gone) setSupport(reply);
      },
      (failure: unknown) => {
        if (gone) return;
        logger.error('system_audio_support failed:', failure);
        setSupport({ supported: false, reason: `Could not determine system-audio support: ${errorText(failure)}` });
      },
    );
    return () => {
      gone = true;
    };
  }, []);
  return support;
}
