// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import type { MeResponse } from '../../lib/commands';
import { BalanceMenu } from './BalanceMenu';
import type { CloudConnection } from './cloudAccountLogic';
import type { CloudAccount } from './useCloudAccount';

afterEach(cleanup);

const me: MeResponse = {
  install_id: 'i',
  spend_display_eur: 0,
  max_display_eur: 0,
  balance_display_eur: 7.5,
  currency: 'eur',
  markup_multiplier: 1,
  default_model: 'm',
  low_balance: false,
  out_of_credit: false,
};

function account(connection: CloudConnection, known: MeResponse | null, retry = vi.fn()): CloudAccount {
  return { connection, me: known, retry } as unknown as CloudAccount;
}

const down = (retrying = false): CloudConnection => ({
  kind: 'unreachable',
  reason: 'Network error: refused',
  failures: 1,
  retrying,
});

describe('BalanceMenu', () => {
  it.each([
    ['connecting', { kind: 'connecting' }, null, 'Connecting to Zelmar Cloud…', 'Connecting…', true],
    ['connected', { kind: 'connected' }, me, 'Balance: €7.50', '7.50', false],
    ['unreachable', down(), null, 'Zelmar Cloud is not reachable', 'Not reachable', false],
    ['unreachable after a balance was shown', down(), me, 'Zelmar Cloud is not reachable', 'Not reachable', false],
  ] as [string, CloudConnection, MeResponse | null, string, string, boolean][])(
    'the button while %s',
    (_name, connection, known, label, text, disabled) => {
      render(<BalanceMenu cloud={account(connection, known)} />);
      const button = screen.getByRole('button', { name: label });
      expect(button.textContent).toBe(text);
      expect((button as HTMLButtonElement).disabled).toBe(disabled);
    },
  );

  it('carries the reason in the tooltip and the menu, whose "Try again" tries', () => {
    const retry = vi.fn();
    render(<BalanceMenu cloud={account(down(), me, retry)} />);
    const button = screen.getByRole('button', { name: 'Zelmar Cloud is not reachable' });
    expect(button.title).toBe('Zelmar Cloud is not reachable: Network error: refused');
    fireEvent.click(button);
    const menu = screen.getByRole('menu', { name: 'Zelmar Cloud' });
    expect(menu.textContent).toContain('Network error: refused');
    expect(menu.textContent).toContain('Last known balance: €7.50');
    fireEvent.click(screen.getByRole('menuitem', { name: 'Try again' }));
    expect(retry).toHaveBeenCalledTimes(1);
  });

  it('offers no second try while one is under way', () => {
    render(<BalanceMenu cloud={account(down(true), null)} />);
    fireEvent.click(screen.getByRole('button', { name: 'Zelmar Cloud is not reachable' }));
    const busy = screen.getByRole('menuitem', { name: 'Trying again…' });
    expect(busy.getAttribute('aria-disabled')).toBe('true');
    fireEvent.click(busy);
    expect(busy).toBe(document.activeElement);
  });

  it('is a menu button: opened from the keyboard it takes the focus, arrows move, Escape closes back to its button', async () => {
    const openTopUp = vi.fn();
    render(<BalanceMenu cloud={{ ...account({ kind: 'connected' }, me), openTopUp }} />);
    const button = screen.getByRole('button', { name: 'Balance: €7.50' });
    expect(button.getAttribute('aria-haspopup')).toBe('menu');
    act(() => button.focus());
    fireEvent.keyDown(button, { key: 'ArrowDown' });
    const items = screen.getAllByRole('menuitem');
    expect(items.map((item) => item.textContent)).toEqual(['Buy credit', 'Manage billing']);
    expect(document.activeElement).toBe(items[0]);
    expect(button.getAttribute('aria-expanded')).toBe('true');
    for (const [key, focused] of [['ArrowDown', 1], ['ArrowDown', 0], ['ArrowUp', 1], ['Home', 0], ['End', 1]] as const) {
      fireEvent.keyDown(document.activeElement!, { key });
      expect(document.activeElement).toBe(items[focused]);
    }
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(screen.queryByRole('menu')).toBeNull();
    expect(document.activeElement).toBe(button);
    // ArrowUp opens on the last item; choosing an item closes the menu with the focus on the button.
    fireEvent.keyDown(button, { key: 'ArrowUp' });
    expect(document.activeElement).toBe(screen.getByRole('menuitem', { name: 'Manage billing' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Buy credit' }));
    expect(openTopUp).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('menu')).toBeNull();
    expect(document.activeElement).toBe(button);
  });

  // The portal's address can take a while: the menu goes at the press, and the answer, whenever it
  // comes, closes nothing the user opened since.
  it('Manage billing closes the menu at once; a late portal answer leaves a menu opened since', async () => {
    let answer: () => void = () => undefined;
    const openPortal = vi.fn(() => new Promise<void>((resolve) => void (answer = resolve)));
    render(<BalanceMenu cloud={{ ...account({ kind: 'connected' }, me), openPortal }} />);
    const button = screen.getByRole('button', { name: 'Balance: €7.50' });
    fireEvent.click(button);
    fireEvent.click(screen.getByRole('menuitem', { name: 'Manage billing' }));
    expect(openPortal).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('menu')).toBeNull();
    expect(document.activeElement).toBe(button);

    fireEvent.click(button);
    const reopened = screen.getByRole('menuitem', { name: 'Buy credit' });
    await act(async () => answer());
    expect(screen.getByRole('menu', { name: 'Balance' })).toBeTruthy();
    expect(document.activeElement).toBe(reopened);
  });

  it('closes on a press outside and lets that press through', () => {
    const pressed = vi.fn();
    render(
      <>
        <BalanceMenu cloud={account({ kind: 'connected' }, me)} />
        <button type="button" onClick={pressed}>
          History
        </button>
      </>,
    );
    fireEvent.click(screen.getByRole('button', { name: 'Balance: €7.50' }));
    expect(screen.getByRole('menu')).toBeTruthy();
    const other = screen.getByRole('button', { name: 'History' });
    fireEvent.pointerDown(other);
    fireEvent.click(other);
    expect(screen.queryByRole('menu')).toBeNull();
    expect(pressed).toHaveBeenCalledTimes(1);
  });

  it('closes the menu when the service comes back instead of turning it into the balance menu', () => {
    const view = render(<BalanceMenu cloud={account(down(), null)} />);
    fireEvent.click(screen.getByRole('button', { name: 'Zelmar Cloud is not reachable' }));
    view.rerender(<BalanceMenu cloud={account({ kind: 'connected' }, me)} />);
    expect(screen.queryByRole('menu')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Balance: €7.50' }));
    expect(screen.getByRole('menu', { name: 'Balance' })).toBeTruthy();
  });
});
