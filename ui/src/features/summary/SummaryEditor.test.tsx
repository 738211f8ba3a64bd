// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { ToastContext } from '../../components/toasts/useToasts';
import { isInert } from '../../testing/buttons';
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

  it('shows "Saving…" only once a path is chosen, not while the save dialog is open', async () => {
    // The fake side runs a handler a moment after the call is recorded; each step waits until the
    // handler holds its request, so the dialog is really open and the write really running.
    let choose: ((path: string) => void) | undefined;
    let written: (() => void) | undefined;
    native.answerFacility('dialog:save', () => new Promise<string>((resolve) => (choose = resolve)));
    native.answer('write_text_file', () => new Promise<null>((resolve) => (written = () => resolve(null))));
    withToasts(<SummaryEditor value="x" onChange={() => undefined} onClear={() => undefined} />);
    fireEvent.click(screen.getByRole('button', { name: 'Save as file…' }));
    await waitFor(() => expect(choose).toBeDefined());
    await act(async () => {});
    expect(native.facilityCalls).toHaveLength(1);
    expect(screen.queryByRole('button', { name: 'Saving…' })).toBeNull();
    act(() => choose?.('/home/u/notes.md'));
    await screen.findByRole('button', { name: 'Saving…' });
    await waitFor(() => expect(written).toBeDefined());
    expect(native.callsOf('write_text_file')).toHaveLength(1);
    act(() => written?.());
    await screen.findByRole('button', { name: 'Save as file…' });
    expect(showToast).toHaveBeenCalledWith('Summary saved', 'success');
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
  const barElement = (over: Partial<React.ComponentProps<typeof StyleBar>>) => (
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
    />
  );
  const bar = (over: Partial<React.ComponentProps<typeof StyleBar>>) => render(barElement(over));

  it.each([
    ['ready', {}, 'Summarize', false],
    ['no transcript', { isTranscriptEmpty: true }, 'Summarize', true],
    ['no credential yet', { isConnecting: true }, 'Summarize', true],
    ['summarising', { isSummarizing: true }, 'Summarizing…', true],
    ['checking the credit before the request', { isCheckingCredit: true }, 'Checking credit…', true],
    ['checking the credit with no transcript left', { isCheckingCredit: true, isTranscriptEmpty: true }, 'Checking credit…', true],
  ])('%s', (_name, over, label, unavailable) => {
    const onSummarize = vi.fn();
    bar({ ...over, onSummarize });
    const button = screen.getByRole('button', { name: label }) as HTMLButtonElement;
    const busy = label !== 'Summarize';
    expect(isInert(button)).toBe(unavailable);
    expect(button.getAttribute('aria-busy')).toBe(String(busy));
    // A busy button keeps the focus it has, so it is not disabled outright.
    if (busy) expect(button.disabled).toBe(false);
    fireEvent.click(button);
    expect(onSummarize).toHaveBeenCalledTimes(unavailable ? 0 : 1);
  });

  const reason = 'Zelmar Cloud is not reachable: Network error: refused';
  it.each([
    ['waiting for the service', { isConnecting: true, cloudBlockedReason: reason }, reason],
    ['waiting for the service with no transcript either', { isConnecting: true, isTranscriptEmpty: true, cloudBlockedReason: reason }, reason],
    ['the service is there', { cloudBlockedReason: null }, null],
    ['summarising', { isSummarizing: true, cloudBlockedReason: reason }, null],
  ])('Summarize says why it waits for the service: %s', (_name, over, title) => {
    bar(over);
    expect(screen.getByRole('button', { name: /Summariz/ }).getAttribute('title')).toBe(title);
  });

  it('marks the active style only, and none for an unknown id', () => {
    bar({});
    expect(screen.getByRole('button', { name: 'Beta' }).getAttribute('aria-pressed')).toBe('true');
    expect(screen.getByRole('button', { name: 'Alpha' }).getAttribute('aria-pressed')).toBe('false');
    cleanup();
    bar({ activeStyleId: 'gone' });
    expect(screen.queryAllByRole('button', { pressed: true })).toHaveLength(0);
  });

  it('shows every style of a document that holds two with one id, also after one goes', () => {
    const complaints = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const twins = [
      { id: 'a', name: 'First twin' },
      { id: 'a', name: 'Second twin' },
      { id: 'b', name: 'Beta' },
    ];
    const { rerender } = bar({ styles: twins });
    const chips = () =>
      screen
        .getAllByRole('button')
        .filter((button) => button.hasAttribute('aria-pressed'))
        .map((button) => button.textContent);
    expect(chips()).toEqual(['First twin', 'Second twin', 'Beta']);
    rerender(barElement({ styles: twins.slice(1) }));
    expect(chips()).toEqual(['Second twin', 'Beta']);
    expect(complaints).not.toHaveBeenCalled();
    complaints.mockRestore();
  });
});
