// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { Dialog } from './Dialog';

afterEach(cleanup);

function renderDialog(props: Partial<Parameters<typeof Dialog>[0]> = {}) {
  const onClose = vi.fn();
  const view = render(
    <>
      <button type="button">outside</button>
      <Dialog isOpen title="Settings" onClose={onClose} {...props}>
        <button type="button">inside</button>
      </Dialog>
    </>,
  );
  return { onClose, ...view };
}

describe('Dialog', () => {
  it.each([
    ['Escape when asked to', { closeOnEscape: true }, 'escape', 1],
    ['no Escape unless asked', {}, 'escape', 0],
    ['a shade click when asked to', { closeOnShade: true }, 'shade', 1],
    ['no shade click unless asked', {}, 'shade', 0],
    ['no click inside the panel', { closeOnShade: true }, 'panel', 0],
    ['the Close button', { closeButton: true }, 'button', 1],
  ] as const)('closes on %s', (_, props, action, calls) => {
    const { onClose } = renderDialog(props);
    if (action === 'escape') fireEvent.keyDown(document.body, { key: 'Escape' });
    if (action === 'shade') fireEvent.mouseDown(screen.getByTestId('dialog-shade'));
    if (action === 'panel') fireEvent.mouseDown(screen.getByRole('dialog'));
    if (action === 'button') fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(onClose).toHaveBeenCalledTimes(calls);
  });

  it('listens for Escape only while open', () => {
    const onClose = vi.fn();
    render(
      <Dialog isOpen={false} title="Settings" onClose={onClose} closeOnEscape>
        body
      </Dialog>,
    );
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(onClose).not.toHaveBeenCalled();
  });

  it.each([
    ['takes focus inside and gives it back', true, 'inside', 'outside'],
    ['leaves focus where the user has it', false, 'outside', 'outside'],
  ])('%s', (_, holdsFocus, whileOpen, afterClose) => {
    const outside = document.createElement('button');
    outside.textContent = 'outside';
    document.body.append(outside);
    outside.focus();
    const { rerender } = render(
      <Dialog isOpen title="Styles" holdsFocus={holdsFocus}>
        <button type="button">inside</button>
      </Dialog>,
    );
    expect(document.activeElement?.textContent).toBe(whileOpen);
    rerender(
      <Dialog isOpen={false} title="Styles" holdsFocus={holdsFocus}>
        <button type="button">inside</button>
      </Dialog>,
    );
    expect(document.activeElement?.textContent).toBe(afterClose);
    outside.remove();
  });
});
