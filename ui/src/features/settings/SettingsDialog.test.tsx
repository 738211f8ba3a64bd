// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { ToastContext } from '../../components/toasts/useToasts';
import { type FakeNative, installFakeNative } from '../../testing/fakeNative';
import { SettingsDialog } from './SettingsDialog';

let native: FakeNative;
afterEach(() => {
  cleanup();
  native.restore();
});

function open(ask: () => unknown, onRestoreOriginalStyles: () => Promise<number>, onLanguageChange = () => Promise.resolve()) {
  native = installFakeNative({ facilities: { 'dialog:ask': ask, 'app:version': () => '0.1.5' } });
  const showToast = vi.fn(() => '');
  render(
    <ToastContext.Provider value={showToast}>
      <SettingsDialog
        isOpen
        onClose={() => undefined}
        language="nl"
        onLanguageChange={onLanguageChange}
        onEditStyles={() => undefined}
        onRestoreOriginalStyles={onRestoreOriginalStyles}
      />
    </ToastContext.Provider>,
  );
  return showToast;
}

describe('SettingsDialog', () => {
  const notSaved = new Error('The restored styles could not be saved: No space left on device (os error 28)');
  const cannotAsk = (): unknown => {
    throw 'dialog:ask is not permitted';
  };
  const cases: [string, () => unknown, () => Promise<number>, [string, string][], number][] = [
    ['restored and saved', () => true, () => Promise.resolve(2), [['Restored 2 original style(s)', 'success']], 1],
    ['nothing to restore', () => true, () => Promise.resolve(0), [['The original styles were already as they shipped.', 'info']], 1],
    ['restored but not saved', () => true, () => Promise.reject(notSaved), [[notSaved.message, 'error']], 1],
    ['answered no', () => false, () => Promise.resolve(2), [], 0],
    ['the question cannot be asked', cannotAsk, () => Promise.resolve(2), [['dialog:ask is not permitted', 'error']], 0],
  ];
  it.each(cases)('restoring the original styles, %s', async (_, ask, restore, toasts, restores) => {
    const onRestore = vi.fn(restore);
    const showToast = open(ask, onRestore);
    fireEvent.click(screen.getByRole('button', { name: 'Restore original styles' }));
    await waitFor(() => expect(native.facilityCalls.some((c) => c.operation === 'dialog:ask')).toBe(true));
    await waitFor(() => expect(showToast.mock.calls).toEqual(toasts));
    expect(onRestore).toHaveBeenCalledTimes(restores);
  });

  it('says why a language choice was not saved', async () => {
    const showToast = open(() => true, () => Promise.resolve(0), () => Promise.reject(new Error('The language could not be saved: denied')));
    fireEvent.click(screen.getByRole('radio', { name: 'English' }));
    await waitFor(() => expect(showToast.mock.calls).toEqual([['The language could not be saved: denied', 'error']]));
    expect(screen.getByRole('radio', { name: 'Nederlands (Dutch)' })).toHaveProperty('checked', true);
  });
});
