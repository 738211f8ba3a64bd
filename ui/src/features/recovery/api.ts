import { call } from '../../lib/commands';
import { parseRecoverable } from './recoverable';

export const findRecoverableRecording = () => call('find_recoverable_recording').then(parseRecoverable);
export const releaseRecoverableRecording = (remove: boolean) =>
  call('release_recoverable_recording', { delete: remove });
