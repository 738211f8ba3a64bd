// @vitest-environment jsdom
import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';

import { RecoveryBanner } from './RecoveryBanner';

afterEach(cleanup);

describe('RecoveryBanner', () => {
  it.each([
    [1, 'The app closed unexpectedly earlier. Your 5-second recording was kept safe.'],
    [3, 'The app closed unexpectedly earlier. Your 5-second recording was kept safe. 3 interrupted recordings are waiting; this is the newest.'],
  ])('with %i waiting it reads: %s', (waitingCount, text) => {
    const recording = { kind: 'mic', path: '/t/a.webm', sizeBytes: 10, modifiedEpochMs: 0, durationSeconds: 5, waitingCount } as const;
    render(<RecoveryBanner recording={recording} onRecover={() => undefined} onDiscard={() => undefined} />);
    expect(screen.getByText(/^The app closed/).textContent).toBe(text);
  });
});
