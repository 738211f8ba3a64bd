import { isSupportedAudioPath } from '../transcription';

// The dropped paths that can be transcribed, in their given order.
export function acceptedDropPaths(paths: readonly string[]): string[] {
  return paths.filter(isSupportedAudioPath);
}
