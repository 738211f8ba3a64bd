// The settings document's rules, free of React: reading a stored document, the changes, the
// style export file and restoring the built-in styles. Every change returns a new document and
// leaves the given one alone, so the hook can keep the old one when a save fails.
import type { AppConfig, ImportOutcome, SummaryStyle } from './appConfigTypes';
import { BUILT_IN_STYLES } from './builtInStyles';

export const DEFAULT_APP_CONFIG: AppConfig = {
  version: 1,
  language: 'nl',
  summaryStyles: BUILT_IN_STYLES.map((style) => ({ ...style })),
  activeStyleId: 'consult',
  maxFileSizeMb: 24,
};

export const EXPORT_FILE_NAME = 'summary_styles.json';

export const IMPORT_NOT_AN_ARRAY = 'Invalid import file: summaryStyles must be an array';
export const IMPORT_INVALID_STYLE = 'Invalid style in import file';
export const IMPORT_EMPTY = 'No valid styles found in import file';

export type NewId = () => string;

export const randomId: NewId = () => crypto.randomUUID();

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function isSummaryStyle(value: unknown): value is SummaryStyle {
  return (
    isObject(value) &&
    typeof value['id'] === 'string' &&
    typeof value['name'] === 'string' &&
    typeof value['systemPrompt'] === 'string' &&
    typeof value['userPrompt'] === 'string'
  );
}

// A stored document is taken as it is when its styles are usable; nothing else is examined.
// Null means the stored text cannot serve and the defaults apply.
export function parseStoredConfig(text: string): AppConfig | null {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isObject(parsed)) return null;
  const styles = parsed['summaryStyles'];
  if (!Array.isArray(styles) || styles.length === 0 || !styles.every(isSummaryStyle)) return null;
  return parsed as AppConfig;
}

// Said when the page finds the settings file unusable at start, and again, with where the old
// file went, after the first save over it.
export const UNREADABLE_SETTINGS_TEXT = 'The settings could not be read, so the defaults apply.';
export function unreadableKeptText(keptPath: string): string {
  return `${UNREADABLE_SETTINGS_TEXT} The old file was kept as ${keptPath}`;
}

// Compact, keys in the order they were set. JSON.stringify escapes exactly what the file
// format asks for: quote, backslash and control characters, with lower-case \u digits.
export function serializeConfig(config: AppConfig): string {
  return JSON.stringify(config);
}

export function activeStyleOf(config: AppConfig): SummaryStyle {
  return (
    config.summaryStyles.find((style) => style.id === config.activeStyleId) ??
    (config.summaryStyles[0] as SummaryStyle)
  );
}

export function withKey<K extends keyof AppConfig>(
  config: AppConfig,
  key: K,
  value: AppConfig[K],
): AppConfig {
  return { ...config, [key]: value };
}

export function addStyle(config: AppConfig, style: SummaryStyle, newId: NewId): AppConfig {
  return { ...config, summaryStyles: [...config.summaryStyles, { ...style, id: newId() }] };
}

export function updateStyle(config: AppConfig, style: SummaryStyle): AppConfig {
  return {
    ...config,
    summaryStyles: config.summaryStyles.map((s) => (s.id === style.id ? style : s)),
  };
}

// Null when refused: the list would be left empty.
export function deleteStyle(config: AppConfig, id: string): AppConfig | null {
  const remaining = config.summaryStyles.filter((style) => style.id !== id);
  if (config.summaryStyles.length <= 1 || remaining.length === 0) return null;
  const activeStyleId =
    config.activeStyleId === id ? (remaining[0] as SummaryStyle).id : config.activeStyleId;
  return { ...config, summaryStyles: remaining, activeStyleId };
}

// The new document and how many styles went; no document when nothing may or did go.
export function deleteStyles(
  config: AppConfig,
  ids: readonly string[],
): { config: AppConfig | null; removed: number } {
  const doomed = new Set(ids);
  const remaining = config.summaryStyles.filter((style) => !doomed.has(style.id));
  const removed = config.summaryStyles.length - remaining.length;
  if (remaining.length === 0 || removed === 0) return { config: null, removed: 0 };
  const activeStyleId = remaining.some((style) => style.id === config.activeStyleId)
    ? config.activeStyleId
    : (remaining[0] as SummaryStyle).id;
  return { config: { ...config, summaryStyles: remaining, activeStyleId }, removed };
}

export function exportStyles(config: AppConfig, ids?: readonly string[] | null): string {
  const wanted = ids && ids.length > 0 ? new Set(ids) : null;
  const styles = wanted
    ? config.summaryStyles.filter((style) => wanted.has(style.id))
    : config.summaryStyles;
  return JSON.stringify({ version: 1, summaryStyles: styles }, null, 2);
}

// Reads an export file and appends its styles; a style whose id is taken comes in as a copy
// under a new id. One unusable element refuses the whole file.
export function importStyles(
  config: AppConfig,
  text: string,
  newId: NewId,
): { config: AppConfig; outcome: ImportOutcome & { ok: true } } | { outcome: ImportOutcome & { ok: false } } {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch (error) {
    return { outcome: { ok: false, error: (error as Error).message } };
  }
  const styles = isObject(parsed) ? parsed['summaryStyles'] : undefined;
  if (!Array.isArray(styles)) return { outcome: { ok: false, error: IMPORT_NOT_AN_ARRAY } };
  if (!styles.every(isSummaryStyle)) return { outcome: { ok: false, error: IMPORT_INVALID_STYLE } };
  if (styles.length === 0) return { outcome: { ok: false, error: IMPORT_EMPTY } };
  const taken = new Set(config.summaryStyles.map((style) => style.id));
  const added = styles.map((style) => (taken.has(style.id) ? { ...style, id: newId() } : style));
  return {
    config: { ...config, summaryStyles: [...config.summaryStyles, ...added] },
    outcome: { ok: true, count: added.length },
  };
}

function differsFromBuiltIn(styles: readonly SummaryStyle[], builtIn: SummaryStyle): boolean {
  const present = styles.find((style) => style.id === builtIn.id);
  return (
    present === undefined ||
    present.name !== builtIn.name ||
    present.systemPrompt !== builtIn.systemPrompt ||
    present.userPrompt !== builtIn.userPrompt
  );
}

// Puts the shipped styles back in front, keeping the user's own behind them. Nothing changes
// when every shipped style is present as shipped.
export function restoreOriginalStyles(config: AppConfig): { config: AppConfig | null; count: number } {
  const count = BUILT_IN_STYLES.filter((b) => differsFromBuiltIn(config.summaryStyles, b)).length;
  if (count === 0) return { config: null, count: 0 };
  const builtInIds = new Set(BUILT_IN_STYLES.map((style) => style.id));
  const summaryStyles = [
    ...BUILT_IN_STYLES.map((style) => ({ ...style })),
    ...config.summaryStyles.filter((style) => !builtInIds.has(style.id)),
  ];
  const activeStyleId = summaryStyles.some((style) => style.id === config.activeStyleId)
    ? config.activeStyleId
    : 'consult';
  return { config: { ...config, summaryStyles, activeStyleId }, count };
}
