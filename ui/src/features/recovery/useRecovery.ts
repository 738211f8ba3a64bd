import { useCallback, useEffect, useRef, useState } from 'react';

import { errorText } from '../../lib/errorText';
import { logger } from '../../lib/logger';
import { DISCARDED_TEXT } from '../../lib/recordingTexts';
import type { ShowToast } from '../../components/toasts/toastTypes';
import { NO_LONGER_WAITING, findRecoverableRecording, releaseRecoverableRecording } from './api';
import type { Recoverable, RecoveryOffer } from './recoverable';

export interface Recovery {
  // What the banner offers: the newest recording that waits for a decision, or a record that
  // cannot be read.
  offer: RecoveryOffer | null;
  // The offer is being settled: the banner stays where it is, its buttons inactive, until the
  // next offer (or none) has been asked for.
  settling: boolean;
  // The recording being handed to the recorder panel, until the panel has answered.
  held: Recoverable | null;
  recover: () => void;
  discard: () => void;
  // The panel's answer: it took the recording over, or it is busy with another one.
  onHeldRestored: (accepted: boolean) => void;
}

export const RESTORED_TEXT = "Recording restored — press Transcribe when you're ready";
export const RECORDER_BUSY_TEXT = 'Finish or discard the current recording first, then recover this one.';

// The native side settled the offered recording already (a second press, another window).
const isNoLongerWaiting = (error: unknown) => errorText(error).includes(NO_LONGER_WAITING);

// The recordings abrupt ends left behind, offered one at a time, newest first: each is recovered
// or discarded, and then the next one is asked for. A recording is released only once the
// recorder has taken it over, so a recorder busy with another recording loses neither: the
// banner simply stays. While an offer is settled the banner keeps its place, so that a second
// click lands on the same, inactive, button and never on what lies below the banner.
export function useRecovery(showToast: ShowToast): Recovery {
  const [offer, setOffer] = useState<RecoveryOffer | null>(null);
  const [settling, setSettlingState] = useState(false);
  const [held, setHeld] = useState<Recoverable | null>(null);
  // Read by the buttons' handlers, which a second click may reach before the next render.
  const isSettling = useRef(false);
  const setSettling = useCallback((value: boolean) => {
    isSettling.current = value;
    setSettlingState(value);
  }, []);
  const checked = useRef(false);
  // The lead path of the recording being handed over, for its release.
  const heldLead = useRef('');

  const offerNext = useCallback(() => {
    findRecoverableRecording()
      .then(setOffer, (error: unknown) => {
        logger.warn('Could not look for a recording to recover', error);
        setOffer(null);
      })
      .finally(() => setSettling(false));
  }, [setSettling]);

  useEffect(() => {
    if (checked.current) return;
    checked.current = true;
    offerNext();
  }, [offerNext]);

  const recover = useCallback(() => {
    if (offer?.kind !== 'recording' || held !== null || isSettling.current) return;
    setSettling(true);
    heldLead.current = offer.leadPath;
    setHeld(offer.recording);
  }, [offer, held, setSettling]);

  const onHeldRestored = useCallback(
    (accepted: boolean) => {
      const handed = held;
      setHeld(null);
      if (handed === null) return;
      if (!accepted) {
        setSettling(false);
        showToast(RECORDER_BUSY_TEXT, 'warning');
        return;
      }
      showToast(RESTORED_TEXT, 'success');
      // Asked for only after a release that went through, or the same recording would come back.
      releaseRecoverableRecording(false, heldLead.current).then(offerNext, (error: unknown) => {
        if (isNoLongerWaiting(error)) return offerNext();
        logger.warn('Could not release the recovered recording', error);
        setOffer(null);
        setSettling(false);
      });
    },
    [held, showToast, offerNext, setSettling],
  );

  const discard = useCallback(() => {
    if (offer === null || held !== null || isSettling.current) return;
    // A record that names no file is only hidden: nothing is released that the page did not see.
    if (offer.leadPath === null) {
      setOffer(null);
      return;
    }
    setSettling(true);
    releaseRecoverableRecording(true, offer.leadPath).then(
      () => {
        showToast(DISCARDED_TEXT, 'success');
        offerNext();
      },
      (error: unknown) => {
        // Settled already: show what waits now, without a fault to report. A failure is said,
        // and what still waits stays offered.
        if (!isNoLongerWaiting(error)) showToast(errorText(error), 'error');
        offerNext();
      },
    );
  }, [offer, held, showToast, offerNext, setSettling]);

  return { offer, settling, held, recover, discard, onHeldRestored };
}
