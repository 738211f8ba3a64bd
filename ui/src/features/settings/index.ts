export { useAppConfig, type AppConfigHook } from './useAppConfig';
export type { AppConfig, ImportOutcome, SummaryStyle } from './appConfigTypes';
export { BUILT_IN_STYLES } from './builtInStyles';
export { DEFAULT_APP_CONFIG } from './appConfigLogic';
export { SettingsDialog } from './SettingsDialog';
export { StylesDialog } from './StylesDialog';
