// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import type { RecoveryOffer } from './recoverable';
import { RecoveryBanner } from './RecoveryBanner';

afterEach(cleanup);

const recording = (waitingCount: number): RecoveryOffer => ({
  kind: 'recording',
  leadPath: '/t/a.webm',
  recording: { kind: 'mic', path: '/t/a.webm', sizeBytes: 10, modifiedEpochMs: 0, durationSeconds: 5, waitingCount },
});

describe('RecoveryBanner', () => {
  it.each([
    [recording(1), 'Recording found from an interrupted session', 'The app closed unexpectedly earlier. Your 5-second recording was kept safe.'],
    [recording(3), 'Recording found from an interrupted session', 'The app closed unexpectedly earlier. Your 5-second recording was kept safe. 3 interrupted recordings are waiting; this is the newest.'],
    [
      { kind: 'unreadable', leadPath: null, waitingCount: 2 } as const,
      'Recording from an interrupted session cannot be read',
      'The app closed unexpectedly and kept a recording, but its details cannot be read, so it cannot be recovered. Discard removes it. 2 interrupted recordings are waiting; this is the newest.',
    ],
  ])('reads, for %o: %s', (offer, title, text) => {
    render(<RecoveryBanner offer={offer} onRecover={() => undefined} onDiscard={() => undefined} />);
    expect(screen.getByRole('region', { name: title })).toBeTruthy();
    expect(screen.getByText(/^The app closed/).textContent).toBe(text);
    expect(screen.queryAllByRole('button').map((b) => b.textContent)).toEqual(
      offer.kind === 'recording' ? ['Recover recording', 'Discard'] : ['Discard'],
    );
  });

  it('acts on the first click of a double click only, and on keyboard presses', () => {
    const onDiscard = vi.fn();
    render(<RecoveryBanner offer={recording(2)} onRecover={() => undefined} onDiscard={onDiscard} />);
    const discard = screen.getByRole('button', { name: 'Discard' });
    fireEvent.click(discard, { detail: 1 });
    fireEvent.click(discard, { detail: 2 });
    fireEvent.click(discard, { detail: 0 });
    expect(onDiscard).toHaveBeenCalledTimes(2);
  });

  it('while settling keeps its buttons in place, marked inactive', () => {
    render(<RecoveryBanner offer={recording(2)} settling onRecover={() => undefined} onDiscard={() => undefined} />);
    expect(screen.getByRole('region').getAttribute('aria-busy')).toBe('true');
    for (const name of ['Recover recording', 'Discard'])
      expect(screen.getByRole('button', { name }).getAttribute('aria-disabled')).toBe('true');
  });
});
