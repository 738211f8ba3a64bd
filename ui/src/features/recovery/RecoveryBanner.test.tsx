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
      {
        kind: 'recording',
        leadPath: '/t/a.webm',
        recording: { kind: 'meetingLostSide', path: '/t/a.webm', sizeBytes: 10, modifiedEpochMs: 0, durationSeconds: 5, waitingCount: 1 },
      } as const,
      'Recording found from an interrupted session',
      "The app closed unexpectedly earlier. Your 5-second recording was kept safe. It was a meeting: only your side was kept; the other participant's side was lost.",
    ],
    [
      { kind: 'unreadable', leadPath: '/t/x.webm', waitingCount: 2 } as const,
      'Recording from an interrupted session cannot be read',
      'The app closed unexpectedly and kept a recording, but its details cannot be read, so it cannot be recovered. Discard removes it. 2 interrupted recordings are waiting; this is the newest.',
    ],
    [
      { kind: 'unreadable', leadPath: null, waitingCount: 1 } as const,
      'Recording from an interrupted session cannot be read',
      'The app closed unexpectedly and kept a recording, but its details cannot be read, not even which file it is, so it is left as it is. Dismiss hides this notice.',
    ],
  ])('reads, for %o: %s', (offer, title, text) => {
    render(<RecoveryBanner offer={offer} onRecover={() => undefined} onDiscard={() => undefined} />);
    expect(screen.getByRole('region', { name: title })).toBeTruthy();
    expect(screen.getByText(/^The app closed/).textContent).toBe(text);
    const buttons = { recording: ['Recover recording', 'Discard'], named: ['Discard'], unnamed: ['Dismiss'] };
    const kind = offer.kind === 'recording' ? 'recording' : offer.leadPath === null ? 'unnamed' : 'named';
    expect(screen.queryAllByRole('button').map((b) => b.textContent)).toEqual(buttons[kind]);
  });

  // The focus does not fall to the page's body when the last offer is settled: it goes on to
  // the control after the banner, which took its place. Focus elsewhere stays where it is.
  it.each([
    { focused: 'Discard', next: 'Record' },
    { focused: 'elsewhere', next: 'elsewhere' },
  ])('when it goes with the focus on $focused, the focus is on $next', async ({ focused, next }) => {
    const screenWith = (offer: RecoveryOffer | null) => (
      <main>
        <button type="button">elsewhere</button>
        {offer !== null && <RecoveryBanner offer={offer} onRecover={() => undefined} onDiscard={() => undefined} />}
        <div>
          <button type="button">Record</button>
        </div>
      </main>
    );
    const { rerender } = render(screenWith(recording(1)));
    screen.getByRole('button', { name: focused }).focus();
    rerender(screenWith(null));
    await Promise.resolve();
    expect(document.activeElement).toBe(screen.getByRole('button', { name: next }));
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
