import { useCallback, useEffect, useMemo, useRef, useState } from 'react';

import type { ShowToast } from '../../components/toasts/toastTypes';
import { errorText } from '../../lib/errorText';
import { useLatest } from '../../lib/useLatest';
import { logger } from '../../lib/logger';
import { earlyAppConfig, loadAppConfig, saveAppConfig, takeEarlyAppConfig } from './api';
import * as rules from './appConfigLogic';
import type { AppConfig, SummaryStyle } from './appConfigTypes';
import {
  type SaveQueue,
  type SaveQueueEvent,
  latestDocument,
  newSaveQueue,
  reduceSaveQueue,
} from './saveQueueLogic';

export interface AppConfigHook {
  config: AppConfig;
  isLoaded: boolean;
  activeStyle: SummaryStyle;
  // Every change settles once its save has ended: it resolves when the change is in the file
  // and rejects, with a text saying so, when it is not (its own save failed, or one it was
  // built on did).
  setLanguage: (language: string) => Promise<void>;
  setActiveStyleId: (id: string) => Promise<void>;
  addStyle: (style: SummaryStyle) => Promise<void>;
  updateStyle: (style: SummaryStyle) => Promise<void>;
  // False at once when refused (the list would be left empty).
  deleteStyle: (id: string) => Promise<boolean>;
  // How many went; 0 at once when nothing may or did go.
  deleteStyles: (ids: readonly string[]) => Promise<number>;
  exportStyles: (ids?: readonly string[] | null) => string;
  // How many came in; rejects with the file's fault when it cannot be imported.
  importStyles: (text: string) => Promise<number>;
  restoreOriginalStyles: () => Promise<number>;
}

// What a settings file read at start gives: nothing on disk yet (the defaults, saved at once), a
// file that cannot be used or read (the defaults, left unsaved until the first change, which
// keeps the file beside) or the stored document.
type Found = { kind: 'none' } | { kind: 'unusable' } | { kind: 'stored'; config: AppConfig };

function interpret(text: string | null): Found {
  if (text === null) return { kind: 'none' };
  const stored = rules.parseStoredConfig(text);
  return stored === null ? { kind: 'unusable' } : { kind: 'stored', config: stored };
}

// The settings handed over with the page, read during the first render so that render is already
// the main screen; null when the native side has to be asked.
function foundAtStart(): Found | null {
  const early = earlyAppConfig();
  return early === undefined ? null : interpret(early.value);
}

interface Waiting {
  resolve: () => void;
  reject: (error: Error) => void;
}

const noToast: ShowToast = () => '';

// The settings document: loaded once, changed only by saving it whole. Each change is built on
// the newest queued document, the saves are written one after another (two of them never race
// for the native side's temporary file), and the document shown is the one last written. A file
// found at start that could not be used is said at once through `showToast`, and kept beside by
// the first save over it, which says where.
export function useAppConfig(
  showToast: ShowToast = noToast,
  newId: rules.NewId = rules.randomId,
): AppConfigHook {
  const [atStart] = useState(foundAtStart);
  const [config, setConfig] = useState<AppConfig>(() =>
    atStart?.kind === 'stored' ? atStart.config : rules.DEFAULT_APP_CONFIG,
  );
  const [isLoaded, setIsLoaded] = useState(atStart !== null);
  const queue = useRef<SaveQueue>(newSaveQueue(config));
  const waiting = useRef(new Map<number, Waiting>());
  const lastId = useRef(0);
  const started = useRef(false);
  const makeId = useLatest(newId);
  const toast = useLatest(showToast);
  // Set while the file found at start could not be used and no save has replaced it yet.
  const keepUnreadable = useRef(false);

  const dispatch = useRef((event: SaveQueueEvent): void => {
    const before = queue.current;
    const { queue: after, effects } = reduceSaveQueue(before, event);
    queue.current = after;
    if (after.saved !== before.saved) setConfig(after.saved);
    for (const effect of effects) {
      const { id } = effect;
      if (effect.type === 'write') {
        const keep = keepUnreadable.current;
        saveAppConfig(effect.text, keep).then(
          (kept) => {
            if (keep) {
              keepUnreadable.current = false;
              if (kept !== null) toast.current(rules.unreadableKeptText(kept), 'warning');
            }
            dispatch.current({ type: 'written', id });
          },
          (error: unknown) => dispatch.current({ type: 'failed', id, cause: errorText(error) }),
        );
        continue;
      }
      const settle = waiting.current.get(id);
      waiting.current.delete(id);
      if (effect.type === 'done') settle?.resolve();
      else settle?.reject(new Error(effect.message));
    }
  });

  const save = useCallback(
    (next: AppConfig, what: string) =>
      new Promise<void>((resolve, reject) => {
        const id = ++lastId.current;
        waiting.current.set(id, { resolve, reject });
        dispatch.current({ type: 'change', id, config: next, what });
      }),
    [],
  );
  const latest = () => latestDocument(queue.current);

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    const settle = (found: Found, isShown: boolean) => {
      if (found.kind === 'none') {
        save(rules.DEFAULT_APP_CONFIG, 'the default settings').catch((error: unknown) =>
          logger.warn('Could not save the settings', error),
        );
      } else if (found.kind === 'unusable') {
        keepUnreadable.current = true;
        logger.warn('The stored settings cannot be used; the defaults apply');
        // Said now: the screen already shows the default styles.
        toast.current(rules.UNREADABLE_SETTINGS_TEXT, 'warning');
      } else if (!isShown) {
        queue.current = newSaveQueue(found.config);
        setConfig(found.config);
      }
    };
    if (atStart !== null) {
      takeEarlyAppConfig();
      settle(atStart, true);
      return;
    }
    loadAppConfig()
      .then(
        (text) => settle(interpret(text), false),
        (error: unknown) => {
          logger.warn('Could not load the settings', error);
          settle({ kind: 'unusable' }, false);
        },
      )
      .finally(() => setIsLoaded(true));
  }, [atStart, save, toast]);

  const setLanguage = useCallback(
    (language: string) => save(rules.withKey(latest(), 'language', language), 'the language'),
    [save],
  );
  const setActiveStyleId = useCallback(
    (id: string) => save(rules.withKey(latest(), 'activeStyleId', id), 'the style choice'),
    [save],
  );
  const addStyle = useCallback(
    (style: SummaryStyle) => save(rules.addStyle(latest(), style, makeId.current), 'the new style'),
    [makeId, save],
  );
  const updateStyle = useCallback(
    (style: SummaryStyle) => save(rules.updateStyle(latest(), style), 'the style change'),
    [save],
  );
  const deleteStyle = useCallback(
    async (id: string) => {
      const next = rules.deleteStyle(latest(), id);
      if (next === null) return false;
      await save(next, 'the deletion');
      return true;
    },
    [save],
  );
  const deleteStyles = useCallback(
    async (ids: readonly string[]) => {
      const { config: next, removed } = rules.deleteStyles(latest(), ids);
      if (next !== null) await save(next, 'the deletion');
      return removed;
    },
    [save],
  );
  // Exports what is in the file, which is what the screen lists.
  const exportStyles = useCallback(
    (ids?: readonly string[] | null) => rules.exportStyles(queue.current.saved, ids),
    [],
  );
  const importStyles = useCallback(
    async (text: string) => {
      const result = rules.importStyles(latest(), text, makeId.current);
      if (!('config' in result)) throw new Error(result.outcome.error);
      await save(result.config, 'the imported styles');
      return result.outcome.count;
    },
    [makeId, save],
  );
  const restoreOriginalStyles = useCallback(async () => {
    const { config: next, count } = rules.restoreOriginalStyles(latest());
    if (next !== null) await save(next, 'the restored styles');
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
