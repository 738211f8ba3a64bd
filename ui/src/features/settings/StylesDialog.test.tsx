// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { ToastContext } from '../../components/toasts/useToasts';
import { type FakeNative, installFakeNative } from '../../testing/fakeNative';
import { StylesDialog } from './StylesDialog';

let native: FakeNative;
afterEach(() => {
  cleanup();
  native.restore();
});

const styles = ['a', 'b', 'c'].map((id) => ({ id, name: `Style ${id}`, systemPrompt: '', userPrompt: '' }));
const readFailure = { type: 'FileReadError', message: "Failed to read file '/x/s.json': No such file" };
const writeFailure = { type: 'FileWriteError', message: "Failed to write file '/ro/s.json': Permission denied" };

function open(facilities: Record<string, () => unknown>, commands: Record<string, () => unknown> = {}) {
  native = installFakeNative({ facilities, commands });
  const showToast = vi.fn(() => '');
  const onExportStyles = vi.fn(() => 'exported text');
  const onImportStyles = vi.fn(() => ({ ok: true as const, count: 2 }));
  render(
    <ToastContext.Provider value={showToast}>
      <StylesDialog
        isOpen
        onClose={() => undefined}
        styles={styles}
        activeStyleId="a"
        onAddStyle={() => undefined}
        onUpdateStyle={() => undefined}
        onDeleteStyle={() => true}
        onDeleteStyles={() => 0}
        onExportStyles={onExportStyles}
        onImportStyles={onImportStyles}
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
    fireEvent.click(screen.getAllByRole('button', { name: 'Select' })[0]!);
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
