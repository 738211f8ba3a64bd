// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { ToastContext } from '../../components/toasts/useToasts';
import { type FakeNative, installFakeNative } from '../../testing/fakeNative';
import { StyleBar } from './StyleBar';
import { SummaryEditor } from './SummaryEditor';
import { TranscriptEditor } from './TranscriptEditor';

describe('the editors', () => {
  let native: FakeNative;
  const showToast = vi.fn(() => '');
  const writeText = vi.fn(async (_text: string) => undefined);

  beforeEach(() => {
    native = installFakeNative({ commands: { write_text_file: () => null } });
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
  });
  afterEach(() => {
    cleanup();
    native.restore();
    vi.useRealTimers();
    showToast.mockClear();
    writeText.mockReset();
  });

  const withToasts = (node: React.ReactNode) => render(<ToastContext.Provider value={showToast}>{node}</ToastContext.Provider>);

  it.each([
    ['a blank transcript', '  \n', [], ['Nothing to copy yet', 'warning']],
    ['a transcript', ' Hello ', [' Hello '], ['Transcript copied', 'success']],
  ])('copies %s or says there is nothing', async (_name, value, copied, toast) => {
    withToasts(<TranscriptEditor value={value} onChange={() => undefined} onClear={() => undefined} />);
    fireEvent.click(screen.getByRole('button', { name: 'Copy' }));
    await waitFor(() => expect(showToast).toHaveBeenCalledWith(...toast));
    expect(writeText.mock.calls.map(([text]) => text)).toEqual(copied);
  });

  it('shows a failed clipboard write as an error', async () => {
    writeText.mockRejectedValue(new Error('Write permission denied.'));
    withToasts(<SummaryEditor value=" " onChange={() => undefined} onClear={() => undefined} />);
    fireEvent.click(screen.getByRole('button', { name: 'Copy' }));
    await waitFor(() => expect(showToast).toHaveBeenCalledWith('Write permission denied.', 'error'));
  });

  it('saves the summary under a dated default name as Markdown or text', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date(2025, 2, 5, 9, 5));
    native.answerFacility('dialog:save', () => '/home/u/notes.md');
    withToasts(<SummaryEditor value={'# Plan\n'} onChange={() => undefined} onClear={() => undefined} />);
    fireEvent.click(screen.getByRole('button', { name: 'Save as file…' }));
    await waitFor(() => expect(showToast).toHaveBeenCalledWith('Summary saved', 'success'));
    expect(native.facilityCalls).toEqual([
      {
        operation: 'dialog:save',
        args: {
          defaultPath: 'summary_2025-03-05_09-05.md',
          filters: [
            { name: 'Markdown', extensions: ['md'] },
            { name: 'Text', extensions: ['txt'] },
          ],
        },
      },
    ]);
    expect(native.callsOf('write_text_file')).toEqual([{ path: '/home/u/notes.md', content: '# Plan\n' }]);
  });

  it.each([
    ['a cancelled dialog says nothing and writes nothing', () => null, null, 0],
    [
      'a failed write shows its text',
      () => '/ro/x.md',
      { type: 'FileWriteError', message: "Failed to write file '/ro/x.md': Permission denied" },
      1,
    ],
  ])('%s', async (_name, chosen, writeFailure, toasts) => {
    native.answerFacility('dialog:save', chosen);
    native.answer('write_text_file', () => {
      if (writeFailure) throw writeFailure;
      return null;
    });
    withToasts(<SummaryEditor value="x" onChange={() => undefined} onClear={() => undefined} />);
    fireEvent.click(screen.getByRole('button', { name: 'Save as file…' }));
    await waitFor(() => expect(native.facilityCalls).toHaveLength(1));
    await act(() => native.settled());
    expect(screen.getByRole('button', { name: 'Save as file…' })).toHaveProperty('disabled', false);
    expect(showToast).toHaveBeenCalledTimes(toasts);
    if (toasts) expect(showToast).toHaveBeenCalledWith("Failed to write file '/ro/x.md': Permission denied", 'error');
    expect(native.callsOf('write_text_file')).toHaveLength(writeFailure ? 1 : 0);
  });

  it('keeps Copy and Save off for an empty summary only', () => {
    const { rerender } = withToasts(<SummaryEditor value="" onChange={() => undefined} onClear={() => undefined} />);
    expect(screen.getByRole('button', { name: 'Copy' })).toHaveProperty('disabled', true);
    expect(screen.getByRole('button', { name: 'Save as file…' })).toHaveProperty('disabled', true);
    rerender(
      <ToastContext.Provider value={showToast}>
        <SummaryEditor value="  " onChange={() => undefined} onClear={() => undefined} />
      </ToastContext.Provider>,
    );
    expect(screen.getByRole('button', { name: 'Copy' })).toHaveProperty('disabled', false);
    expect(screen.getByRole('button', { name: 'Save as file…' })).toHaveProperty('disabled', false);
  });
});

describe('StyleBar', () => {
  afterEach(cleanup);
  const styles = [
    { id: 'a', name: 'Alpha' },
    { id: 'b', name: 'Beta' },
  ];
  const bar = (over: Partial<React.ComponentProps<typeof StyleBar>>) =>
    render(
      <StyleBar
        styles={styles}
        activeStyleId="b"
        onSelectStyle={() => undefined}
        onEditStyles={() => undefined}
        onSummarize={() => undefined}
        isSummarizing={false}
        isTranscriptEmpty={false}
        isConnecting={false}
        {...over}
      />,
    );

  it.each([
    ['ready', {}, 'Summarize', false],
    ['no transcript', { isTranscriptEmpty: true }, 'Summarize', true],
    ['no credential yet', { isConnecting: true }, 'Summarize', true],
    ['summarising', { isSummarizing: true }, 'Summarizing…', true],
  ])('%s', (_name, over, label, disabled) => {
    bar(over);
    expect(screen.getByRole('button', { name: label })).toHaveProperty('disabled', disabled);
  });

  it('marks the active style only, and none for an unknown id', () => {
    bar({});
    expect(screen.getByRole('button', { name: 'Beta' }).getAttribute('aria-pressed')).toBe('true');
    expect(screen.getByRole('button', { name: 'Alpha' }).getAttribute('aria-pressed')).toBe('false');
    cleanup();
    bar({ activeStyleId: 'gone' });
    expect(screen.queryAllByRole('button', { pressed: true })).toHaveLength(0);
  });
});
