import { call } from '../../lib/commands';

export const findRecoverableRecording = () => call('find_recoverable_recording');
export const releaseRecoverableRecording = (remove: boolean) =>
  call('release_recoverable_recording', { delete: remove });
