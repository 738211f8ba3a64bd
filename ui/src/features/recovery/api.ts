import { call } from '../../lib/commands';
import { parseOffer } from './recoverable';

export const findRecoverableRecording = () => call('find_recoverable_recording').then(parseOffer);
// Settles the recording offered under `leadPath`, and nothing else: the native side refuses when
// the queue's head is no longer that one. A release always names it: one that named none would
// settle whatever heads the queue by then, which the page never saw.
export const releaseRecoverableRecording = (remove: boolean, leadPath: string) =>
  call('release_recoverable_recording', { delete: remove, path: leadPath });

// The native side's refusal when the recording offered was settled meanwhile.
export const NO_LONGER_WAITING = 'Recording is no longer waiting for recovery';
