// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { ToastContext } from '../../components/toasts/useToasts';
import { type FakeNative, installFakeNative } from '../../testing/fakeNative';
import { StylesDialog, type StylesDialogProps } from './StylesDialog';

let native: FakeNative;
afterEach(() => {
  cleanup();
  native.restore();
});

const styles = ['a', 'b', 'c'].map((id) => ({ id, name: `Style ${id}`, systemPrompt: '', userPrompt: '' }));
const readFailure = { type: 'FileReadError', message: "Failed to read file '/x/s.json': No such file" };
const writeFailure = { type: 'FileWriteError', message: "Failed to write file '/ro/s.json': Permission denied" };

type Changes = Partial<Pick<StylesDialogProps, 'onAddStyle' | 'onUpdateStyle' | 'onDeleteStyle' | 'onDeleteStyles'>>;

function open(
  facilities: Record<string, () => unknown>,
  commands: Record<string, () => unknown> = {},
  changes: Changes = {},
) {
  native = installFakeNative({ facilities, commands });
  const showToast = vi.fn(() => '');
  const onExportStyles = vi.fn(() => 'exported text');
  const onImportStyles = vi.fn(() => Promise.resolve(2));
  render(
    <ToastContext.Provider value={showToast}>
      <StylesDialog
        isOpen
        onClose={() => undefined}
        styles={styles}
        activeStyleId="a"
        onAddStyle={() => Promise.resolve()}
        onUpdateStyle={() => Promise.resolve()}
        onDeleteStyle={() => Promise.resolve(true)}
        onDeleteStyles={() => Promise.resolve(0)}
        onExportStyles={onExportStyles}
        onImportStyles={onImportStyles}
        {...changes}
      />
    </ToastContext.Provider>,
  );
  return { showToast, onExportStyles, onImportStyles };
}

describe('StylesDialog export and import', () => {
  type Answer = () => unknown;
  const cases: [string, string, Answer, Record<string, Answer>, [string, string][]][] = [
    ['export', 'dialog:save', () => null, {}, []],
    ['import', 'dialog:open', () => null, {}, []],
    ['export', 'dialog:save', () => '/ro/s.json', { write_text_file: () => { throw writeFailure; } }, [[writeFailure.message, 'error']]],
    ['import', 'dialog:open', () => '/x/s.json', { read_text_file: () => { throw readFailure; } }, [[readFailure.message, 'error']]],
    ['import', 'dialog:open', () => { throw 'dialog:open is not permitted'; }, {}, [['dialog:open is not permitted', 'error']]],
  ];
  it.each(cases)('%s through %s: shows only what failed', async (action, operation, answer, commands, toasts) => {
    const { showToast, onImportStyles } = open({ [operation]: answer }, commands);
    fireEvent.click(screen.getByRole('button', { name: action === 'export' ? 'Export' : 'Import' }));
    await waitFor(() => expect(native.facilityCalls).toHaveLength(1));
    await act(() => native.settled());
    expect(showToast.mock.calls).toEqual(toasts);
    expect(onImportStyles).not.toHaveBeenCalled();
  });

  it('exports a selection with the chosen ids, names the count and ends selection mode', async () => {
    const { showToast, onExportStyles } = open({ 'dialog:save': () => '/home/u/s.json' }, { write_text_file: () => null });
    fireEvent.click(screen.getByRole('button', { name: 'Select' }));
    fireEvent.click(screen.getByText('Style c'));
    fireEvent.click(screen.getByRole('button', { name: 'Select Style a' }));
    expect(screen.getByText('2 selected')).toBeTruthy();
    fireEvent.click(screen.getAllByRole('button', { name: 'Export' })[0]!);
    await waitFor(() => expect(showToast).toHaveBeenCalledWith('Exported 2 style(s)', 'success'));
    expect(onExportStyles).toHaveBeenCalledWith(['c', 'a']);
    expect(native.facilityCalls[0]!.args).toMatchObject({
      defaultPath: 'summary_styles.json',
      filters: [{ name: 'JSON', extensions: ['json'] }],
    });
    expect(native.callsOf('write_text_file')).toEqual([{ path: '/home/u/s.json', content: 'exported text' }]);
    expect(screen.queryByText('2 selected')).toBeNull();
    expect(screen.getByRole('button', { name: 'Select' })).toBeTruthy();
  });
});

describe('StylesDialog changes', () => {
  const notSaved = new Error('The new style could not be saved: Is a directory (os error 21)');

  it('names the style in the accessible names of its row buttons', () => {
    open({});
    expect(screen.getByRole('button', { name: 'Edit Style b' }).getAttribute('title')).toBe('Edit');
    expect(screen.getByRole('button', { name: 'Delete Style c' }).getAttribute('title')).toBe('Delete');
    fireEvent.click(screen.getByRole('button', { name: 'Select' }));
    fireEvent.click(screen.getByRole('button', { name: 'Select Style a' }));
    expect(screen.getByRole('button', { name: 'Deselect Style a' }).getAttribute('aria-pressed')).toBe('true');
  });

  it.each([
    ['saved: the form closes, then the success toast', () => Promise.resolve(), [['Style added', 'success']], false],
    ['not saved: the form keeps its texts and says why', () => Promise.reject(notSaved), [[notSaved.message, 'error']], true],
  ] as const)('adding a style, %s', async (_, onAddStyle, toasts, formStays) => {
    let settle: () => void = () => undefined;
    const held = new Promise<void>((resolve) => (settle = resolve));
    const { showToast } = open({}, {}, { onAddStyle: () => held.then(onAddStyle) });
    fireEvent.click(screen.getByRole('button', { name: 'Add style' }));
    fireEvent.change(screen.getByLabelText('Name'), { target: { value: '  Mine ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    // Nothing is claimed while the save is under way, and Save waits for it.
    await settle0();
    expect(showToast).not.toHaveBeenCalled();
    expect(screen.getByRole('button', { name: 'Save' })).toHaveProperty('disabled', true);
    settle();
    await waitFor(() => expect(showToast.mock.calls).toEqual(toasts));
    expect(screen.queryByLabelText('Name') !== null).toBe(formStays);
    if (formStays) expect(screen.getByLabelText('Name')).toHaveProperty('value', '  Mine ');
  });

  it.each([
    ['a deletion that was saved', () => Promise.resolve(true), [['Style deleted', 'success']]],
    ['a refused deletion', () => Promise.resolve(false), [['You need at least one summary style, so this one was kept.', 'error']]],
    ['a deletion that was not saved', () => Promise.reject(new Error('The deletion could not be saved: full')), [['The deletion could not be saved: full', 'error']]],
  ] as const)('%s says what became of it', async (_, onDeleteStyle, toasts) => {
    const { showToast } = open({ 'dialog:ask': () => true }, {}, { onDeleteStyle });
    fireEvent.click(screen.getByRole('button', { name: 'Delete Style b' }));
    await waitFor(() => expect(showToast.mock.calls).toEqual(toasts));
  });

  it('shows why a yes/no question could not be asked, and deletes nothing', async () => {
    const onDeleteStyle = vi.fn(() => Promise.resolve(true));
    const { showToast } = open({ 'dialog:ask': () => { throw 'dialog:ask is not permitted'; } }, {}, { onDeleteStyle });
    fireEvent.click(screen.getByRole('button', { name: 'Delete Style b' }));
    await waitFor(() => expect(showToast.mock.calls).toEqual([['dialog:ask is not permitted', 'error']]));
    expect(onDeleteStyle).not.toHaveBeenCalled();
  });

  it('puts the focus back on the button that opened the form when the form closes', async () => {
    open({});
    const edit = screen.getByRole('button', { name: 'Edit Style c' });
    edit.focus();
    fireEvent.click(edit);
    expect(document.activeElement).toBe(screen.getByLabelText('Name'));
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Edit Style c' })));
  });
});

const settle0 = () => new Promise((resolve) => setTimeout(resolve, 0));
