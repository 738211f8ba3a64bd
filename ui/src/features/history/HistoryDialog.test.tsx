// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, renderHook, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { ToastContext } from '../../components/toasts/useToasts';
import type { HistoryEntry } from '../../lib/commands';
import { installFakeNative } from '../../testing/fakeNative';
import { HistoryDialog } from './HistoryDialog';
import { useHistory } from './useHistory';

const entry = (n: number, over: Partial<HistoryEntry> = {}): HistoryEntry => ({
  id: `2026010${n}000000_u${n}`,
  createdAt: `2026-01-0${n}T12:00:00.000Z`,
  kind: 'mic',
  styleId: 's',
  styleName: `Style ${n}`,
  transcript: `Transcript ${n}`,
  summary: `Summary ${n}`,
  ...over,
});

describe('HistoryDialog', () => {
  afterEach(cleanup);
  const showToast = vi.fn(() => '');

  const open = (entries: HistoryEntry[], onDeleteEntry: (id: string) => Promise<void> = async () => undefined) =>
    render(
      <ToastContext.Provider value={showToast}>
        <HistoryDialog isOpen onClose={() => undefined} entries={entries} onDeleteEntry={onDeleteEntry} onLoadEntry={() => undefined} />
      </ToastContext.Provider>,
    );
  const header = (n: number) => screen.getByRole('button', { name: new RegExp(`Style ${n}`) });

  it('says so when there are no sessions', () => {
    open([]);
    expect(screen.getByText('No sessions yet')).toBeTruthy();
  });

  it('expands one entry at a time and collapses on a second click', () => {
    open([entry(2), entry(1)]);
    fireEvent.click(header(1));
    fireEvent.click(header(2));
    expect([header(1).getAttribute('aria-expanded'), header(2).getAttribute('aria-expanded')]).toEqual(['false', 'true']);
    expect(screen.getByText('Transcript 2')).toBeTruthy();
    fireEvent.click(header(2));
    expect(screen.queryByText('Transcript 2')).toBeNull();
  });

  it('collapses the entry before a deletion ends, and keeps it when the deletion fails', async () => {
    showToast.mockClear();
    let fail: (reason: unknown) => void = () => undefined;
    open([entry(1)], () => new Promise((_resolve, reject) => (fail = reject)));
    fireEvent.click(header(1));
    fireEvent.click(screen.getAllByRole('button', { name: 'Delete' }).at(-1)!);
    expect(header(1).getAttribute('aria-expanded')).toBe('false');
    await act(async () => fail({ type: 'DeleteError', message: 'Failed to delete history entry: busy' }));
    await waitFor(() => expect(showToast).toHaveBeenCalledWith('Failed to delete history entry: busy', 'error'));
    expect(showToast).not.toHaveBeenCalledWith('Entry deleted', 'success');
    expect(header(1)).toBeTruthy();
  });
});

describe('useHistory', () => {
  it('lists again after a save, and raises a failed save without listing', async () => {
    let stored = [entry(1)];
    const native = installFakeNative({
      commands: {
        list_history: () => stored,
        save_history_entry: (args) => {
          const saved = args['entry'] as HistoryEntry;
          if (saved.id === 'bad.id') throw { type: 'ValidationError', message: 'Invalid history entry ID format' };
          stored = [saved, ...stored];
          return null;
        },
      },
    });
    try {
      const { result } = renderHook(() => useHistory());
      await waitFor(() => expect(result.current.entries).toHaveLength(1));
      await act(() => result.current.add(entry(2)));
      expect(result.current.entries.map((e) => e.id)).toEqual([entry(2).id, entry(1).id]);
      const listings = native.callsOf('list_history').length;
      await expect(result.current.add(entry(3, { id: 'bad.id' }))).rejects.toMatchObject({ type: 'ValidationError' });
      expect(native.callsOf('list_history')).toHaveLength(listings);
    } finally {
      native.restore();
    }
  });
});

describe('a long history', () => {
  afterEach(cleanup);
  it('shows its head at once and every entry soon after, in order', { timeout: 20_000 }, async () => {
    const many = Array.from({ length: 400 }, (_, i) => entry(1, { id: `id-${String(i).padStart(4, '0')}`, styleName: `S${i}` }));
    render(<HistoryDialog isOpen onClose={() => undefined} entries={many} onDeleteEntry={async () => undefined} onLoadEntry={() => undefined} />);
    // Counted by element, not by role: the role query walks the whole tree and, re-run on every
    // change while the list fills in, took seconds of its own on a loaded machine.
    const list = screen.getByRole('list');
    const count = () => list.querySelectorAll(':scope > li').length;
    expect(count()).toBeLessThan(400);
    await waitFor(() => expect(count()).toBe(400), { timeout: 15_000 });
    expect(list.lastElementChild!.textContent).toContain('S399');
  });
});
