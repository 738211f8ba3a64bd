import { useCallback, useEffect, useMemo, useRef, useState } from 'react';

import { logger } from '../../lib/logger';
import { loadAppConfig, saveAppConfig } from './api';
import * as rules from './appConfigLogic';
import type { AppConfig, ImportOutcome, SummaryStyle } from './appConfigTypes';

export interface AppConfigHook {
  config: AppConfig;
  isLoaded: boolean;
  activeStyle: SummaryStyle;
  setLanguage: (language: string) => void;
  setActiveStyleId: (id: string) => void;
  addStyle: (style: SummaryStyle) => void;
  updateStyle: (style: SummaryStyle) => void;
  deleteStyle: (id: string) => boolean;
  deleteStyles: (ids: readonly string[]) => number;
  exportStyles: (ids?: readonly string[] | null) => string;
  importStyles: (text: string) => ImportOutcome;
  restoreOriginalStyles: () => number;
}

// The settings document: loaded once, changed only by saving it whole. The document in memory
// takes a change in only after its save succeeded; saves run one after another so that two of
// them never race for the one temporary file on the native side.
export function useAppConfig(newId: rules.NewId = rules.randomId): AppConfigHook {
  const [config, setConfig] = useState<AppConfig>(rules.DEFAULT_APP_CONFIG);
  const [isLoaded, setIsLoaded] = useState(false);
  const current = useRef(config);
  const saving = useRef<Promise<void>>(Promise.resolve());
  const started = useRef(false);
  const makeId = useRef(newId);
  makeId.current = newId;

  const save = useCallback((next: AppConfig) => {
    const text = rules.serializeConfig(next);
    saving.current = saving.current.then(() =>
      saveAppConfig(text).then(
        () => {
          current.current = next;
          setConfig(next);
        },
        (error: unknown) => logger.warn('Could not save the settings', error),
      ),
    );
  }, []);

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    loadAppConfig()
      .then((text) => {
        if (text === null) {
          save(rules.DEFAULT_APP_CONFIG);
          return;
        }
        const stored = rules.parseStoredConfig(text);
        if (stored === null) {
          logger.warn('The stored settings cannot be used; the defaults apply');
          return;
        }
        current.current = stored;
        setConfig(stored);
      })
      .catch((error: unknown) => logger.warn('Could not load the settings', error))
      .finally(() => setIsLoaded(true));
  }, [save]);

  const setLanguage = useCallback(
    (language: string) => save(rules.withKey(current.current, 'language', language)),
    [save],
  );
  const setActiveStyleId = useCallback(
    (id: string) => save(rules.withKey(current.current, 'activeStyleId', id)),
    [save],
  );
  const addStyle = useCallback(
    (style: SummaryStyle) => save(rules.addStyle(current.current, style, makeId.current)),
    [save],
  );
  const updateStyle = useCallback(
    (style: SummaryStyle) => save(rules.updateStyle(current.current, style)),
    [save],
  );
  const deleteStyle = useCallback(
    (id: string) => {
      const next = rules.deleteStyle(current.current, id);
      if (next === null) return false;
      save(next);
      return true;
    },
    [save],
  );
  const deleteStyles = useCallback(
    (ids: readonly string[]) => {
      const { config: next, removed } = rules.deleteStyles(current.current, ids);
      if (next !== null) save(next);
      return removed;
    },
    [save],
  );
  const exportStyles = useCallback(
    (ids?: readonly string[] | null) => rules.exportStyles(current.current, ids),
    [],
  );
  const importStyles = useCallback(
    (text: string) => {
      const result = rules.importStyles(current.current, text, makeId.current);
      if ('config' in result) save(result.config);
      return result.outcome;
    },
    [save],
  );
  const restoreOriginalStyles = useCallback(() => {
    const { config: next, count } = rules.restoreOriginalStyles(current.current);
    if (next !== null) save(next);
    return count;
  }, [save]);

  const activeStyle = useMemo(() => rules.activeStyleOf(config), [config]);

  return {
    config,
    isLoaded,
    activeStyle,
    setLanguage,
    setActiveStyleId,
    addStyle,
    updateStyle,
    deleteStyle,
    deleteStyles,
    exportStyles,
    importStyles,
    restoreOriginalStyles,
  };
}
