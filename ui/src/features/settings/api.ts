import { isTextOrNull, readBootAnswer, takeBootAnswer } from '../../lib/bootData';
import { call } from '../../lib/commands';

// The settings document; at start the window has usually handed it over with the page already.
export const loadAppConfig = (): Promise<string | null> => {
  const early = takeBootAnswer('load_app_config', isTextOrNull);
  const answer = early !== undefined ? Promise.resolve(early.value) : call('load_app_config');
  return answer.then((text) => {
    performance.mark('zelmar:settings loaded');
    return text;
  });
};
// The settings document as the window handed it over with the page, while nothing has used it:
// read during the first render, so that render can already be the main screen.
export const earlyAppConfig = (): { value: string | null } | undefined => {
  const early = readBootAnswer('load_app_config', isTextOrNull);
  if (early !== undefined) performance.mark('zelmar:settings loaded');
  return early;
};
// Marks the early settings document as used: from now on the native side answers.
export const takeEarlyAppConfig = (): void => void takeBootAnswer('load_app_config', isTextOrNull);
// Saves the document; asked to, keeps a settings file that could not be used beside first and
// answers where (null when there was none).
export const saveAppConfig = (configData: string, keepUnreadable = false) =>
  call('save_app_config', keepUnreadable ? { configData, keepUnreadable } : { configData });
export const readTextFile = (path: string) => call('read_text_file', { path });
export const writeTextFile = (path: string, content: string) =>
  call('write_text_file', { path, content });
