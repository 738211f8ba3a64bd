// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useRef, useState } from 'react';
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

describe('Dialog focus', () => {
  const focused = () => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.textContent;
  const tab = (shiftKey = false) => fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Tab', shiftKey });

  // A screen with a button that opens a dialog, whose body holds a radio group, a disabled
  // button, a hidden one and a last button; "Next" closes it and opens a second dialog.
  function Screen({ initial }: { initial?: 'last' }) {
    const [open, setOpen] = useState<'none' | 'first' | 'second'>('none');
    const last = useRef<HTMLButtonElement>(null);
    return (
      <>
        <button type="button" onClick={() => setOpen('first')}>
          Opener
        </button>
        <button type="button">Covered</button>
        <Dialog
          isOpen={open === 'first'}
          title="First"
          onClose={() => setOpen('none')}
          closeOnEscape
          closeButton
          initialFocus={initial === 'last' ? last : undefined}
        >
          <input type="radio" name="lang" aria-label="nl" defaultChecked={false} />
          <input type="radio" name="lang" aria-label="en" defaultChecked />
          <button type="button" disabled>
            Disabled
          </button>
          <button type="button" style={{ display: 'none' }}>
            Hidden
          </button>
          <button type="button" ref={last} onClick={() => setOpen('second')}>
            Next
          </button>
        </Dialog>
        <Dialog isOpen={open === 'second'} title="Second" onClose={() => setOpen('none')} closeOnEscape>
          <button type="button" onClick={() => setOpen('none')}>
            Done
          </button>
        </Dialog>
      </>
    );
  }

  it('moves into the body on opening, to its checked radio button, or to the given element', () => {
    render(<Screen />);
    screen.getByText('Opener').focus();
    fireEvent.click(screen.getByText('Opener'));
    expect(focused()).toBe('en');
    cleanup();
    render(<Screen initial="last" />);
    fireEvent.click(screen.getByText('Opener'));
    expect(focused()).toBe('Next');
  });

  it.each([
    ['Tab on the last stop goes to the first', 'Next', false, 'Close'],
    ['Shift+Tab on the first stop goes to the last', 'Close', true, 'Next'],
    ['Shift+Tab on any radio of the group counts as on it', 'nl', true, 'Close'],
  ])('%s', (_, from, shiftKey, to) => {
    render(<Screen />);
    fireEvent.click(screen.getByText('Opener'));
    const start = from === 'Close' || from === 'nl' ? screen.getByLabelText(from) : screen.getByText(from);
    start.focus();
    const pressed = fireEvent.keyDown(start, { key: 'Tab', shiftKey });
    if (from === 'nl') {
      // Between the group and the Close button the browser moves the focus itself.
      expect(pressed).toBe(true);
      return;
    }
    expect(pressed).toBe(false);
    expect(focused()).toBe(to);
  });

  it('brings a focus that fell out of the dialog back in, never onto the covered screen', () => {
    render(<Screen />);
    fireEvent.click(screen.getByText('Opener'));
    (document.activeElement as HTMLElement).blur();
    expect(document.activeElement).toBe(document.body);
    tab();
    expect(focused()).toBe('Close');
    (document.activeElement as HTMLElement).blur();
    tab(true);
    expect(focused()).toBe('Next');
  });

  it('gives the focus back to what opened the first dialog when the second one, opened from it, closes', () => {
    render(<Screen />);
    screen.getByText('Opener').focus();
    fireEvent.click(screen.getByText('Opener'));
    fireEvent.click(screen.getByText('Next'));
    expect(screen.queryByRole('dialog', { name: 'First' })).toBeNull();
    expect(focused()).toBe('Done');
    fireEvent.click(screen.getByText('Done'));
    expect(focused()).toBe('Opener');
  });

  it('gives the focus back to the last element of the screen when what opened the dialog went with it', () => {
    function Menu() {
      const [menu, setMenu] = useState(false);
      const [open, setOpen] = useState(false);
      return (
        <>
          <button type="button" onClick={() => setMenu(true)}>
            Balance
          </button>
          {menu && (
            <button
              type="button"
              onClick={() => {
                setMenu(false);
                setOpen(true);
              }}
            >
              Buy credit
            </button>
          )}
          <Dialog isOpen={open} title="Top up" onClose={() => setOpen(false)} closeButton>
            body
          </Dialog>
        </>
      );
    }
    render(<Menu />);
    act(() => screen.getByText('Balance').focus());
    fireEvent.click(screen.getByText('Balance'));
    act(() => screen.getByText('Buy credit').focus());
    fireEvent.click(screen.getByText('Buy credit'));
    expect(focused()).toBe('Close');
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(focused()).toBe('Balance');
  });

  it('lets only the dialog on top answer Tab and Escape', () => {
    const onCloseLow = vi.fn();
    const onCloseHigh = vi.fn();
    render(
      <>
        <Dialog isOpen title="Low" onClose={onCloseLow} closeOnEscape>
          <button type="button">low</button>
        </Dialog>
        <Dialog isOpen title="High" level={150} onClose={onCloseHigh}>
          <button type="button">high</button>
        </Dialog>
      </>,
    );
    expect(focused()).toBe('high');
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(onCloseLow).not.toHaveBeenCalled();
    act(() => screen.getByText('high').focus());
    tab();
    expect(focused()).toBe('high');
  });
});
