// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, renderHook, screen, waitFor, within } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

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

// jsdom lays nothing out: the dialog's body gets the height of a view and every box the height
// of a collapsed one, and scrolling the body moves it and tells the list, as in a window.
const VIEW = 400;
const BOX = 82;
function layOut() {
  const proto = HTMLElement.prototype;
  const clientHeight = vi.spyOn(proto, 'clientHeight', 'get').mockReturnValue(VIEW);
  const offsetHeight = vi.spyOn(proto, 'offsetHeight', 'get').mockImplementation(function (this: HTMLElement) {
    return this.tagName === 'LI' ? BOX : 0;
  });
  const scrollHeight = vi.spyOn(proto, 'scrollHeight', 'get').mockImplementation(function (this: HTMLElement) {
    return parseFloat(this.querySelector<HTMLElement>(':scope > ul')?.style.height ?? '0') || 0;
  });
  // A window tells of a scroll only when the position changed.
  const scrollTo = vi.fn(function (this: HTMLElement, options?: ScrollToOptions | number) {
    const top = typeof options === 'object' ? (options.top ?? this.scrollTop) : 0;
    if (top === this.scrollTop) return;
    this.scrollTop = top;
    this.dispatchEvent(new Event('scroll'));
  });
  Object.defineProperty(proto, 'scrollTo', { value: scrollTo, configurable: true, writable: true });
  return () => {
    clientHeight.mockRestore();
    offsetHeight.mockRestore();
    scrollHeight.mockRestore();
    delete (proto as { scrollTo?: unknown }).scrollTo;
  };
}

let restoreLayout = () => undefined as void;
beforeEach(() => (restoreLayout = layOut()));
afterEach(() => {
  cleanup();
  restoreLayout();
});

describe('HistoryDialog', () => {
  const showToast = vi.fn(() => '');

  const open = (entries: HistoryEntry[], onDeleteEntry: (id: string) => Promise<void> = async () => undefined, isLoading = false) =>
    render(
      <ToastContext.Provider value={showToast}>
        <HistoryDialog
          isOpen
          onClose={() => undefined}
          entries={entries}
          isLoading={isLoading}
          onDeleteEntry={onDeleteEntry}
          onLoadEntry={() => undefined}
        />
      </ToastContext.Provider>,
    );
  const header = (n: number) => screen.getByRole('button', { name: new RegExp(`Style ${n}`) });

  it('says so when there are no sessions, and only once the listing has come', () => {
    const { rerender } = open([], undefined, true);
    expect(screen.getByRole('status').textContent).toBe('Loading…');
    expect(screen.queryByText('No sessions yet')).toBeNull();
    rerender(
      <HistoryDialog isOpen onClose={() => undefined} entries={[]} isLoading={false} onDeleteEntry={async () => undefined} onLoadEntry={() => undefined} />,
    );
    expect(screen.getByText('No sessions yet')).toBeTruthy();
    expect(screen.queryByText('Loading…')).toBeNull();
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

  it('gives a long text box the focus and the name of its heading', () => {
    open([entry(1, { transcript: 'word '.repeat(2_000) })]);
    fireEvent.click(header(1));
    for (const name of ['Transcript', 'Summary']) {
      const box = screen.getByRole('region', { name });
      expect(box.tabIndex).toBe(0);
      act(() => box.focus());
      expect(document.activeElement).toBe(box);
    }
  });

  it('cuts a long style name to its row and keeps it whole in the tooltip and the name', () => {
    const name = `Consultation${'-and-follow-up'.repeat(20)}`;
    open([entry(1, { styleName: name })]);
    const header = screen.getByRole('button', { name: new RegExp(`^${name} Microphone`) });
    expect(within(header).getByTitle(name).className).toContain('truncate');
  });
});

// On a loaded machine a drawing of the list can take longer than waitFor's usual second.
const PATIENT = { timeout: 10_000 };

// The dialog over a history held as the hook holds it: a deletion takes the entry out of the list.
function HeldHistory({ initial, onDelete }: { initial: HistoryEntry[]; onDelete: (id: string) => Promise<void> }) {
  const [entries, setEntries] = useState(initial);
  const remove = async (id: string) => {
    await onDelete(id);
    setEntries((current) => current.filter((e) => e.id !== id));
  };
  return <HistoryDialog isOpen onClose={() => undefined} entries={entries} isLoading={false} onDeleteEntry={remove} onLoadEntry={() => undefined} />;
}

describe('deleting from the dialog', () => {
  const deleteButtonOf = (n: number) =>
    within(screen.getByRole('button', { name: new RegExp(`Style ${n}`) }).closest('li')!).getByRole('button', { name: 'Delete' });

  // Each press is (entry whose Delete is under the pointer, the click's count in its series).
  it.each([
    ['the second click of a double click, on the entry that moved up', [[2, 1], [1, 2]], ['2']],
    ['a triple click', [[2, 1], [1, 2], [1, 3]], ['2']],
    ['two single clicks', [[2, 1], [1, 1]], ['2', '1']],
    ['a press from the keyboard after a click', [[2, 1], [1, 0]], ['2', '1']],
  ])('deletes one entry per first click: %s', async (_name, presses, deleted) => {
    const asked: string[] = [];
    render(<HeldHistory initial={[entry(3), entry(2), entry(1)]} onDelete={async (id) => void asked.push(id)} />);
    for (const [n, detail] of presses) {
      fireEvent.click(deleteButtonOf(n!), { detail });
      await waitFor(() => expect(screen.queryByRole('button', { name: /Style 2/ })).toBeNull(), PATIENT);
    }
    expect(asked).toEqual(deleted.map((n) => entry(Number(n)).id));
  });

  it('does not delete an entry again while its deletion is under way', async () => {
    let finish = () => undefined as void;
    const asked: string[] = [];
    render(
      <HeldHistory
        initial={[entry(2), entry(1)]}
        onDelete={(id) => {
          asked.push(id);
          return new Promise<void>((resolve) => (finish = resolve));
        }}
      />,
    );
    fireEvent.click(deleteButtonOf(1), { detail: 1 });
    fireEvent.click(deleteButtonOf(1), { detail: 0 });
    await act(async () => finish());
    await waitFor(() => expect(screen.queryByRole('button', { name: /Style 1/ })).toBeNull(), PATIENT);
    expect(asked).toEqual([entry(1).id]);
  });

  it.each([
    ['the last of several goes to the entry now last', [entry(3), entry(2), entry(1)], 1, () => screen.getByRole('button', { name: /Style 2/ })],
    ['the only one goes to the close button', [entry(1)], 1, () => screen.getByRole('button', { name: 'Close' })],
  ])('moves the focus from the deleted entry: %s', async (_name, initial, n, takesFocus) => {
    render(<HeldHistory initial={initial} onDelete={async () => undefined} />);
    const button = deleteButtonOf(n);
    act(() => button.focus());
    fireEvent.click(button, { detail: 1 });
    await waitFor(() => expect(button.isConnected).toBe(false), PATIENT);
    await waitFor(() => expect(document.activeElement).toBe(takesFocus()), PATIENT);
  });
});

describe('useHistory', () => {
  it('is loading until the first listing has come, or has failed', async () => {
    for (const listing of [() => [entry(1)], () => Promise.reject({ type: 'ConfigError', message: 'no data folder' })]) {
      let answer: () => void = () => undefined;
      const native = installFakeNative({
        commands: { list_history: () => new Promise<void>((resolve) => (answer = resolve)).then(listing) },
      });
      try {
        const { result, unmount } = renderHook(() => useHistory());
        await waitFor(() => expect(native.callsOf('list_history')).toHaveLength(1), PATIENT);
        expect(result.current.isLoaded).toBe(false);
        answer();
        await waitFor(() => expect(result.current.isLoaded).toBe(true), PATIENT);
        unmount();
      } finally {
        native.restore();
      }
    }
  });

  it('puts a saved entry in its place without listing again, and raises a failed save', async () => {
    let stored = [entry(3), entry(1)];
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
      await waitFor(() => expect(result.current.entries).toHaveLength(2), PATIENT);
      await act(() => result.current.add(entry(4)));
      await act(() => result.current.add(entry(2)));
      expect(result.current.entries.map((e) => e.id)).toEqual([entry(4).id, entry(3).id, entry(2).id, entry(1).id]);
      await expect(result.current.add(entry(5, { id: 'bad.id' }))).rejects.toMatchObject({ type: 'ValidationError' });
      expect(result.current.entries).toHaveLength(4);
      await native.settled();
      expect(native.callsOf('list_history')).toHaveLength(1);
    } finally {
      native.restore();
    }
  });
});

describe('useHistory deleting', () => {
  it('takes a deleted entry out without listing again, and keeps it when the deletion fails', async () => {
    let stored = [entry(3), entry(2), entry(1)];
    const native = installFakeNative({
      commands: {
        list_history: () => stored,
        delete_history_entry: (args) => {
          if (args['id'] === entry(1).id) throw { type: 'FileWriteError', message: 'read-only' };
          stored = stored.filter((e) => e.id !== args['id']);
          return null;
        },
      },
    });
    try {
      const { result } = renderHook(() => useHistory());
      await waitFor(() => expect(result.current.entries).toHaveLength(3), PATIENT);
      await act(() => result.current.remove(entry(2).id));
      expect(result.current.entries.map((e) => e.id)).toEqual([entry(3).id, entry(1).id]);
      await expect(result.current.remove(entry(1).id)).rejects.toMatchObject({ type: 'FileWriteError' });
      expect(result.current.entries.map((e) => e.id)).toEqual([entry(3).id, entry(1).id]);
      await native.settled();
      expect(native.callsOf('list_history')).toHaveLength(1);
    } finally {
      native.restore();
    }
  });

  it('keeps an entry saved, and drops one deleted, while the first listing was on its way', async () => {
    let answer: () => void = () => undefined;
    let stored = [entry(2), entry(1)];
    const native = installFakeNative({
      commands: {
        // The listing reads the store as it asks, and answers when the test says so.
        list_history: () => {
          const read = stored;
          return new Promise((resolve) => (answer = () => resolve(read)));
        },
        save_history_entry: (args) => void (stored = [args['entry'] as HistoryEntry, ...stored]),
        delete_history_entry: (args) => void (stored = stored.filter((e) => e.id !== args['id'])),
      },
    });
    try {
      const { result } = renderHook(() => useHistory());
      await waitFor(() => expect(native.callsOf('list_history')).toHaveLength(1), PATIENT);
      await act(() => result.current.add(entry(3)));
      await act(() => result.current.remove(entry(2).id));
      await act(async () => answer());
      await native.settled();
      expect(result.current.entries.map((e) => e.id)).toEqual([entry(3).id, entry(1).id]);
    } finally {
      native.restore();
    }
  });
});

// What a window's resize observer reports: the border-box height of each observed element.
class ReportingResizeObserver {
  static all = new Set<ReportingResizeObserver>();
  readonly targets = new Set<Element>();
  constructor(private readonly callback: ResizeObserverCallback) {
    ReportingResizeObserver.all.add(this);
  }
  observe(target: Element) {
    this.targets.add(target);
  }
  unobserve(target: Element) {
    this.targets.delete(target);
  }
  disconnect() {
    this.targets.clear();
    ReportingResizeObserver.all.delete(this);
  }
  // Every observer reports the heights that `heightOf` gives its elements.
  static report(heightOf: (element: Element) => number) {
    act(() => {
      for (const observer of ReportingResizeObserver.all) {
        const entries = [...observer.targets].map((target) => {
          const blockSize = heightOf(target);
          return { target, borderBoxSize: [{ blockSize, inlineSize: 600 }], contentRect: { height: blockSize, width: 600 } };
        });
        observer.callback(entries as unknown as ResizeObserverEntry[], observer as unknown as ResizeObserver);
      }
    });
  }
}

describe('a long history', () => {
  const COUNT = 10_000;
  const many = Array.from({ length: COUNT }, (_, i) =>
    entry(1, { id: `id-${String(COUNT - i).padStart(5, '0')}`, styleName: `S${i}`, summary: `Summary ${i}` }),
  );
  const show = (entries = many, onDeleteEntry: (id: string) => Promise<void> = async () => undefined) => {
    const props = { isOpen: true, onClose: () => undefined, isLoading: false, onDeleteEntry, onLoadEntry: () => undefined };
    const view = render(<HistoryDialog {...props} entries={entries} />);
    return { ...view, relist: (next: HistoryEntry[]) => view.rerender(<HistoryDialog {...props} entries={next} />) };
  };
  const list = () => screen.getByRole('list');
  const boxes = () => [...list().querySelectorAll<HTMLElement>(':scope > li')];
  const headerOf = (i: number) => screen.getByRole('button', { name: new RegExp(`^S${i} `) });
  const body = () => list().parentElement!;
  const scrollBodyTo = (top: number) =>
    act(() => {
      body().scrollTop = top;
      body().dispatchEvent(new Event('scroll'));
    });

  it('draws a few boxes, each telling its place in the whole list', () => {
    show();
    const drawn = boxes();
    expect(drawn.length).toBeLessThan(20);
    expect(drawn.map((box) => box.getAttribute('aria-posinset')).slice(0, 3)).toEqual(['1', '2', '3']);
    expect(new Set(drawn.map((box) => box.getAttribute('aria-setsize')))).toEqual(new Set([String(COUNT)]));
    // The oldest is drawn too, so that Shift+Tab from the dialog's top wraps round to it.
    expect(drawn.at(-1)!.getAttribute('aria-posinset')).toBe(String(COUNT));
    expect(document.activeElement).toBe(headerOf(0));
  });

  it.each([
    ['End goes to the oldest', 0, 'End', COUNT - 1],
    ['Home goes to the newest', 5, 'Home', 0],
    ['ArrowDown to the next', 3, 'ArrowDown', 4],
    ['ArrowUp to the one before', 3, 'ArrowUp', 2],
    ['ArrowDown stays on the oldest', COUNT - 1, 'ArrowDown', COUNT - 1],
    ['ArrowUp stays on the newest', 0, 'ArrowUp', 0],
  ])('%s', (_name, from, key, to) => {
    show();
    act(() => headerOf(from).focus());
    fireEvent.keyDown(document.activeElement!, { key });
    expect(document.activeElement).toBe(headerOf(to));
  });

  it('scrolls to the oldest on End and to the top on Home, drawing what is there', () => {
    show();
    fireEvent.keyDown(headerOf(0), { key: 'End' });
    expect(body().scrollTop).toBeGreaterThan((COUNT - 10) * BOX);
    expect(boxes().map((box) => box.getAttribute('aria-posinset'))).toContain(String(COUNT - 3));
    fireEvent.keyDown(document.activeElement!, { key: 'Home' });
    expect(body().scrollTop).toBe(0);
    expect(document.activeElement).toBe(headerOf(0));
  });

  it('keeps the focus on a box scrolled out of view and back', () => {
    show();
    fireEvent.keyDown(headerOf(0), { key: 'ArrowDown' });
    fireEvent.keyDown(headerOf(1), { key: 'ArrowDown' });
    const focused = headerOf(2);
    scrollBodyTo(5_000 * (BOX + 8));
    expect(boxes().map((box) => box.getAttribute('aria-posinset'))).toContain('5001');
    expect(document.activeElement).toBe(focused);
    // Tab and Shift+Tab from it reach its neighbours, drawn beside it.
    expect(boxes().map((box) => box.getAttribute('aria-posinset')).slice(0, 4)).toEqual(['1', '2', '3', '4']);
    scrollBodyTo(0);
    expect(document.activeElement).toBe(focused);
  });

  it('places the boxes after one by its measured height, as it opens and closes', () => {
    vi.stubGlobal('ResizeObserver', ReportingResizeObserver);
    try {
      show();
      const tops = () => boxes().slice(0, 4).map((box) => box.style.transform);
      const heightOf = (element: Element) =>
        element.querySelector('[aria-expanded="true"]') !== null ? 300 : element.tagName === 'LI' ? BOX : VIEW;
      ReportingResizeObserver.report(heightOf);
      expect(tops()).toEqual(['translateY(0px)', 'translateY(90px)', 'translateY(180px)', 'translateY(270px)']);
      fireEvent.click(headerOf(1));
      ReportingResizeObserver.report(heightOf);
      expect(tops()).toEqual(['translateY(0px)', 'translateY(90px)', 'translateY(398px)', 'translateY(488px)']);
      fireEvent.click(headerOf(1));
      ReportingResizeObserver.report(heightOf);
      expect(tops()).toEqual(['translateY(0px)', 'translateY(90px)', 'translateY(180px)', 'translateY(270px)']);
    } finally {
      vi.unstubAllGlobals();
      ReportingResizeObserver.all.clear();
    }
  });

  it('brings an opened box into view, and only when it is opened', () => {
    const scrolled: Element[] = [];
    Object.defineProperty(Element.prototype, 'scrollIntoView', {
      configurable: true,
      value: function (this: Element) {
        scrolled.push(this);
      },
    });
    try {
      show();
      expect(scrolled).toEqual([]);
      fireEvent.click(headerOf(3));
      expect(screen.getByText('Transcript 1')).toBeTruthy();
      expect(scrolled).toEqual([headerOf(3).closest('li')]);
      fireEvent.click(headerOf(3));
      expect(scrolled).toHaveLength(1);
    } finally {
      delete (Element.prototype as { scrollIntoView?: unknown }).scrollIntoView;
    }
  });

  // Where each drawn box lies in the view, by entry id.
  const placesInView = () =>
    new Map(
      boxes().map((box) => {
        const top = Number(/translateY\((-?[\d.]+)px\)/.exec(box.style.transform)![1]);
        return [box.dataset['entryId']!, top - body().scrollTop];
      }),
    );
  const newest = entry(1, { id: 'id-99999', styleName: 'Newest', summary: 'Saved just now' });

  it.each([
    ['an entry saved above the view', 5_000 * 90, () => [newest, ...many], 90],
    ['an entry deleted above the view', 5_000 * 90, () => many.filter((_e, i) => i !== 3), -90],
    ['an entry deleted below the view', 5_000 * 90 + 20, () => many.filter((_e, i) => i !== 5_020), 0],
  ])('keeps the boxes in view where they are for %s', (_name, scrolled, next, moved) => {
    const view = show();
    scrollBodyTo(scrolled);
    const before = placesInView();
    view.relist(next());
    expect(body().scrollTop).toBe(scrolled + moved);
    const after = placesInView();
    const kept = [...before].filter(([id, place]) => after.has(id) && place >= 0 && place < VIEW);
    expect(kept.length).toBeGreaterThan(3);
    for (const [id, place] of kept) expect([id, after.get(id)]).toEqual([id, place]);
  });

  it('shows an entry saved while the view is at the top, above the others', () => {
    const view = show();
    view.relist([newest, ...many]);
    expect(body().scrollTop).toBe(0);
    expect(placesInView().get(newest.id)).toBe(0);
    expect(placesInView().get(many[0]!.id)).toBe(BOX + 8);
  });

  it('gives the focus to the next entry when the focused one is deleted', async () => {
    const onDelete = async (id: string) => view.relist(many.filter((e) => e.id !== id));
    const view = show(many, onDelete);
    fireEvent.keyDown(headerOf(0), { key: 'ArrowDown' });
    const row = headerOf(1).closest('li')!;
    fireEvent.click(within(row).getByRole('button', { name: 'Delete' }));
    await waitFor(() => expect(screen.queryByRole('button', { name: /^S1 / })).toBeNull());
    expect(document.activeElement).toBe(headerOf(2));
    expect(headerOf(2).closest('li')!.getAttribute('aria-posinset')).toBe('2');
  });
});
