import { Download, Pen, Plus, Square, SquareCheckBig, Trash2, Upload } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';

import { Dialog } from '../../components/Dialog';
import { useShowToast } from '../../components/toasts/useToasts';
import { errorText } from '../../lib/errorText';
import { ask, openFileDialog, saveFileDialog } from '../../lib/ipc';
import { joinClassNames } from '../../lib/joinClassNames';
import { readTextFile, writeTextFile } from './api';
import { EXPORT_FILE_NAME } from './appConfigLogic';
import type { SummaryStyle } from './appConfigTypes';
import { StyleForm } from './StyleForm';
import { promptPreview, styleNameToSave, toggleSelection } from './stylesDialogLogic';

export interface StylesDialogProps {
  isOpen: boolean;
  onClose: () => void;
  styles: SummaryStyle[];
  activeStyleId: string;
  // The changes settle once saved and reject with the reason when they were not.
  onAddStyle: (style: SummaryStyle) => Promise<void>;
  onUpdateStyle: (style: SummaryStyle) => Promise<void>;
  onDeleteStyle: (id: string) => Promise<boolean>;
  onDeleteStyles: (ids: readonly string[]) => Promise<number>;
  onExportStyles: (ids?: readonly string[] | null) => string;
  onImportStyles: (text: string) => Promise<number>;
}

const JSON_FILTER = [{ name: 'JSON', extensions: ['json'] }];
const EMPTY_STYLE: SummaryStyle = { id: '', name: '', systemPrompt: '', userPrompt: '' };

const iconButton =
  'inline-flex h-8 w-8 shrink-0 items-center justify-center rounded-lg text-slate-500 hover:bg-slate-200/70 hover:text-slate-900 dark:text-slate-400 dark:hover:bg-slate-700 dark:hover:text-slate-100';
const barButton =
  'flex flex-1 items-center justify-center gap-2 rounded-lg border border-slate-200 bg-white px-3 py-2 text-sm font-medium text-slate-800 hover:bg-slate-50 dark:border-slate-700 dark:bg-slate-800 dark:text-slate-100 dark:hover:bg-slate-700';

export function StylesDialog({
  isOpen,
  onClose,
  styles,
  activeStyleId,
  onAddStyle,
  onUpdateStyle,
  onDeleteStyle,
  onDeleteStyles,
  onExportStyles,
  onImportStyles,
}: StylesDialogProps) {
  const showToast = useShowToast();
  const [edited, setEdited] = useState<SummaryStyle | null>(null);
  const [isNew, setIsNew] = useState(false);
  const [name, setName] = useState('');
  const [systemPrompt, setSystemPrompt] = useState('');
  const [userPrompt, setUserPrompt] = useState('');
  const [isSelecting, setIsSelecting] = useState(false);
  const [selected, setSelected] = useState<string[]>([]);
  const [isSaving, setIsSaving] = useState(false);
  // Which button opened the form, so that closing the form puts the focus back on it.
  const formOpener = useRef<string | null>(null);
  const list = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (edited !== null || formOpener.current === null) return;
    list.current?.querySelector<HTMLElement>(`[data-opens-form="${formOpener.current}"]`)?.focus();
    formOpener.current = null;
  }, [edited]);

  // Asks a yes/no question; one that cannot be asked says why and counts as no.
  const confirm = async (message: string, title: string): Promise<boolean> => {
    try {
      return await ask(message, { title, kind: 'warning' });
    } catch (error) {
      showToast(errorText(error), 'error');
      return false;
    }
  };

  const openForm = (style: SummaryStyle, asNew: boolean, opener: string) => {
    formOpener.current = opener;
    setEdited(style);
    setIsNew(asNew);
    setName(style.name);
    setSystemPrompt(style.systemPrompt);
    setUserPrompt(style.userPrompt);
  };

  // The form stays open with its texts until the style is saved, so a failed save loses nothing.
  const save = async () => {
    const trimmed = styleNameToSave(name);
    if (trimmed === null) {
      showToast('Style name is required', 'error');
      return;
    }
    setIsSaving(true);
    try {
      if (isNew || edited === null) {
        await onAddStyle({ id: '', name: trimmed, systemPrompt, userPrompt });
        setName('');
        setSystemPrompt('');
        setUserPrompt('');
        setEdited(null);
        showToast('Style added', 'success');
      } else {
        await onUpdateStyle({ id: edited.id, name: trimmed, systemPrompt, userPrompt });
        setEdited(null);
        showToast('Style updated', 'success');
      }
    } catch (error) {
      showToast(errorText(error), 'error');
    } finally {
      setIsSaving(false);
    }
  };

  const endSelection = () => {
    setIsSelecting(false);
    setSelected([]);
  };

  const deleteOne = async (style: SummaryStyle) => {
    const yes = await confirm(`Delete the style "${style.name}"? This cannot be undone.`, 'Delete style');
    if (!yes) return;
    try {
      if (await onDeleteStyle(style.id)) showToast('Style deleted', 'success');
      else showToast('You need at least one summary style, so this one was kept.', 'error');
    } catch (error) {
      showToast(errorText(error), 'error');
    }
  };

  const deleteSelected = async () => {
    const count = selected.length;
    const yes = await confirm(`Delete ${count} style(s)? This cannot be undone.`, 'Delete styles');
    if (!yes) return;
    try {
      const removed = await onDeleteStyles(selected);
      if (removed > 0) {
        showToast(`Deleted ${removed} style(s)`, 'success');
        endSelection();
      } else {
        showToast('You need at least one summary style, so nothing was deleted.', 'error');
      }
    } catch (error) {
      showToast(errorText(error), 'error');
    }
  };

  const exportStyles = async () => {
    const chosen = isSelecting && selected.length > 0 ? [...selected] : null;
    const text = onExportStyles(chosen);
    try {
      const path = await saveFileDialog({ defaultPath: EXPORT_FILE_NAME, filters: JSON_FILTER });
      if (path === null) return;
      await writeTextFile(path, text);
      if (chosen === null) {
        showToast('All styles exported', 'success');
      } else {
        showToast(`Exported ${chosen.length} style(s)`, 'success');
        endSelection();
      }
    } catch (error) {
      showToast(errorText(error), 'error');
    }
  };

  const importStyles = async () => {
    try {
      const picked = await openFileDialog({ multiple: false, filters: JSON_FILTER });
      const path = Array.isArray(picked) ? (picked[0] ?? null) : picked;
      if (path === null) return;
      const count = await onImportStyles(await readTextFile(path));
      showToast(`Imported ${count} style(s)`, 'success');
    } catch (error) {
      showToast(errorText(error), 'error');
    }
  };

  return (
    <Dialog
      isOpen={isOpen}
      title="Summary styles"
      onClose={onClose}
      closeOnEscape
      closeOnShade
      closeButton
      className="max-h-[90vh] max-w-2xl"
    >
      {edited !== null ? (
        <div className="pb-4">
          <StyleForm
            name={name}
            systemPrompt={systemPrompt}
            userPrompt={userPrompt}
            onNameChange={setName}
            onSystemPromptChange={setSystemPrompt}
            onUserPromptChange={setUserPrompt}
            onSave={() => void save()}
            isSaving={isSaving}
            onCancel={() => setEdited(null)}
          />
        </div>
      ) : (
        <div ref={list} className="flex flex-col gap-3 pb-4">
          <ul className="flex flex-col gap-2" aria-label="Summary styles">
            {styles.map((style, index) => {
              const isSelected = selected.includes(style.id);
              const toggle = () => setSelected((list) => toggleSelection(list, style.id));
              return (
                <li
                  key={`${style.id}-${index}`}
                  onClick={isSelecting ? toggle : undefined}
                  className={joinClassNames(
                    'flex items-center gap-3 rounded-lg border px-3 py-2',
                    style.id === activeStyleId
                      ? 'border-blue-300 bg-blue-50 dark:border-blue-700 dark:bg-blue-950/40'
                      : 'border-slate-200 bg-slate-50 dark:border-slate-700 dark:bg-slate-800/60',
                    isSelecting && 'cursor-pointer',
                    isSelecting && isSelected && 'ring-2 ring-blue-500',
                  )}
                >
                  <div className="min-w-0 flex-1">
                    <p className="truncate text-sm font-medium">{style.name}</p>
                    <p className="truncate text-xs text-slate-600 dark:text-slate-400">
                      {promptPreview(style.systemPrompt)}
                    </p>
                  </div>
                  {isSelecting ? (
                    <button
                      type="button"
                      title={isSelected ? 'Deselect' : 'Select'}
                      aria-label={`${isSelected ? 'Deselect' : 'Select'} ${style.name}`}
                      aria-pressed={isSelected}
                      onClick={(event) => {
                        event.stopPropagation();
                        toggle();
                      }}
                      className={joinClassNames(iconButton, isSelected && 'text-blue-600 dark:text-blue-400')}
                    >
                      {isSelected ? <SquareCheckBig size={18} aria-hidden="true" /> : <Square size={18} aria-hidden="true" />}
                    </button>
                  ) : (
                    <>
                      <button
                        type="button"
                        title="Edit"
                        aria-label={`Edit ${style.name}`}
                        data-opens-form={`edit-${index}`}
                        onClick={() => openForm(style, false, `edit-${index}`)}
                        className={iconButton}
                      >
                        <Pen size={16} aria-hidden="true" />
                      </button>
                      <button
                        type="button"
                        title="Delete"
                        aria-label={`Delete ${style.name}`}
                        onClick={() => void deleteOne(style)}
                        className={joinClassNames(iconButton, 'hover:text-red-600 dark:hover:text-red-400')}
                      >
                        <Trash2 size={16} aria-hidden="true" />
                      </button>
                    </>
                  )}
                </li>
              );
            })}
          </ul>

          <button
            type="button"
            data-opens-form="add"
            onClick={() => openForm(EMPTY_STYLE, true, 'add')}
            className="flex w-full items-center justify-center gap-2 rounded-lg border border-dashed border-slate-300 px-4 py-2 text-sm font-medium text-slate-700 hover:bg-slate-50 dark:border-slate-600 dark:text-slate-200 dark:hover:bg-slate-800"
          >
            <Plus size={16} aria-hidden="true" />
            Add style
          </button>

          {isSelecting && selected.length > 0 && (
            <div className="flex items-center gap-2 rounded-lg bg-blue-50 px-3 py-2 dark:bg-blue-950/40">
              <span className="flex-1 text-sm font-medium text-blue-900 dark:text-blue-100">
                {selected.length} selected
              </span>
              <button
                type="button"
                onClick={() => void exportStyles()}
                className="flex items-center gap-1.5 rounded-lg border border-slate-200 bg-white px-3 py-1.5 text-sm font-medium text-slate-800 hover:bg-slate-50 dark:border-slate-700 dark:bg-slate-800 dark:text-slate-100 dark:hover:bg-slate-700"
              >
                <Download size={16} aria-hidden="true" />
                Export
              </button>
              <button
                type="button"
                onClick={() => void deleteSelected()}
                className="flex items-center gap-1.5 rounded-lg bg-red-600 px-3 py-1.5 text-sm font-medium text-white hover:bg-red-700"
              >
                <Trash2 size={16} aria-hidden="true" />
                Delete
              </button>
            </div>
          )}

          <div className="flex gap-2">
            <button type="button" className={barButton} onClick={() => void exportStyles()}>
              <Download size={16} aria-hidden="true" />
              Export
            </button>
            <button type="button" className={barButton} onClick={() => void importStyles()}>
              <Upload size={16} aria-hidden="true" />
              Import
            </button>
            <button
              type="button"
              className={joinClassNames(
                barButton,
                isSelecting &&
                  'border-blue-200 bg-blue-50 text-blue-800 hover:bg-blue-100 dark:border-blue-800 dark:bg-blue-950/50 dark:text-blue-100 dark:hover:bg-blue-900/60',
              )}
              onClick={() => (isSelecting ? endSelection() : setIsSelecting(true))}
            >
              <SquareCheckBig size={16} aria-hidden="true" />
              {isSelecting ? 'Done' : 'Select'}
            </button>
          </div>
        </div>
      )}
    </Dialog>
  );
}
