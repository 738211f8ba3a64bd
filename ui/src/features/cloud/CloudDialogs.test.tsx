// @vitest-environment jsdom
import { cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { ToastContext } from '../../components/toasts/useToasts';
import { CloudDialogs } from './CloudDialogs';
import { initialCloudState } from './cloudAccountLogic';
import type { CloudAccount } from './useCloudAccount';

afterEach(cleanup);

describe('CloudDialogs', () => {
  it('says "Credit updated" once each time a status closes the out-of-credit question', () => {
    const showToast = vi.fn(() => '');
    const cloud = (creditUpdates: number) => ({ ...initialCloudState, creditUpdates }) as unknown as CloudAccount;
    const view = (creditUpdates: number) => (
      <ToastContext.Provider value={showToast}>
        <CloudDialogs cloud={cloud(creditUpdates)} />
      </ToastContext.Provider>
    );
    const { rerender } = render(view(0));
    expect(showToast).not.toHaveBeenCalled();
    rerender(view(1));
    rerender(view(1));
    expect(showToast.mock.calls).toEqual([['Credit updated', 'success']]);
    rerender(view(2));
    expect(showToast).toHaveBeenCalledTimes(2);
  });
});
