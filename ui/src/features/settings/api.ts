import { call } from '../../lib/commands';

export const loadAppConfig = () => call('load_app_config');
export const saveAppConfig = (configData: string) => call('save_app_config', { configData });
export const readTextFile = (path: string) => call('read_text_file', { path });
export const writeTextFile = (path: string, content: string) =>
  call('write_text_file', { path, content });
