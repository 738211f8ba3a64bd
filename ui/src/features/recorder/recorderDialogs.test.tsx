// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { type FakeNative, installFakeNative } from '../../testing/fakeNative';
import { AudioDropZone } from './AudioDropZone';
import { DiscardRecordingDialog } from './DiscardRecordingDialog';
import { VoiceCountDialog } from './VoiceCountDialog';

afterEach(cleanup);

describe('DiscardRecordingDialog', () => {
  const handlers = () => ({ onSaveAndDiscard: vi.fn(), onDiscard: vi.fn(), onCancel: vi.fn() });

  it.each([
    { isSaving: false, cancels: 1 },
    { isSaving: true, cancels: 0 },
  ])('Escape and the shade cancel only when not saving (saving: $isSaving)', ({ isSaving, cancels }) => {
    const on = handlers();
    render(<DiscardRecordingDialog isOpen canSave isSaving={isSaving} {...on} />);
    fireEvent.keyDown(document, { key: 'Escape' });
    fireEvent.mouseDown(screen.getByTestId('dialog-shade'));
    expect(on.onCancel).toHaveBeenCalledTimes(cancels * 2);
    const buttons = screen.getAllByRole('button');
    expect(buttons.every((b) => (b as HTMLButtonElement).disabled)).toBe(isSaving);
  });

  it.each([
    { canSave: true, focused: 'Save & discard' },
    { canSave: false, focused: 'Cancel' },
  ])('focuses "$focused" on opening', ({ canSave, focused }) => {
    render(<DiscardRecordingDialog isOpen canSave={canSave} isSaving={false} {...handlers()} />);
    expect(document.activeElement?.textContent).toBe(focused);
    expect(screen.getByRole('alertdialog', { name: 'Discard recording?' })).toBeTruthy();
  });

  it('shows "Saving…" while saving and watches no key when closed', () => {
    const on = handlers();
    const { rerender } = render(<DiscardRecordingDialog isOpen canSave isSaving {...on} />);
    expect(screen.getByText('Saving…')).toBeTruthy();
    rerender(<DiscardRecordingDialog isOpen={false} canSave isSaving={false} {...on} />);
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(on.onCancel).not.toHaveBeenCalled();
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('VoiceCountDialog', () => {
  it('answers through its buttons only', () => {
    const on = { onOneVoice: vi.fn(), onMultipleVoices: vi.fn(), onCancel: vi.fn() };
    render(<VoiceCountDialog isOpen {...on} />);
    fireEvent.keyDown(document, { key: 'Escape' });
    fireEvent.mouseDown(screen.getByTestId('dialog-shade'));
    fireEvent.click(screen.getByTestId('dialog-shade'));
    expect(on.onCancel).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'One voice' }));
    fireEvent.click(screen.getByRole('button', { name: 'Multiple voices' }));
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect([on.onOneVoice, on.onMultipleVoices, on.onCancel].map((f) => f.mock.calls.length)).toEqual([1, 1, 2]);
  });
});

describe('AudioDropZone', () => {
  let native: FakeNative;
  beforeEach(() => {
    native = installFakeNative();
  });
  afterEach(() => native.restore());

  const drag = (kind: string, payload: unknown) => act(() => native.emit(`zelmar://drag-${kind}`, payload));
  const hover = () => screen.queryByText('Drop audio file to transcribe');

  it.each([
    { name: 'the first accepted path of a drop', paths: ['/a/notes.txt', '/a/talk.MP3', '/a/b.wav'], dropped: ['/a/talk.MP3'] },
    { name: 'nothing when no path is accepted', paths: ['/a/notes.txt', '/a.dir/noext'], dropped: [] },
  ])('hands over $name and ends the hover', async ({ paths, dropped }) => {
    const onFileDrop = vi.fn();
    render(<AudioDropZone onFileDrop={onFileDrop}>panel</AudioDropZone>);
    // Registering the listener takes a round trip; drag until the zone hears it.
    await waitFor(() => {
      drag('enter', { paths, position: { x: 1, y: 1 } });
      expect(hover()).not.toBeNull();
    });
    expect(screen.getByText('Supported: .mp3, .wav, .m4a, .ogg, .flac, .webm')).toBeTruthy();
    drag('drop', { paths, position: { x: 1, y: 1 } });
    await waitFor(() => expect(hover()).toBeNull());
    expect(onFileDrop.mock.calls.map((c) => c[0])).toEqual(dropped);
  });

  it.each([
    { busy: 'checkingCredit', says: 'Checking credit…', not: 'Transcribing audio…' },
    { busy: 'transcribing', says: 'Transcribing audio…', not: 'Checking credit…' },
  ] as const)('while $busy says "$says" (only), shows no hover, and still hands over a drop', async ({ busy, says, not }) => {
    const onFileDrop = vi.fn();
    render(<AudioDropZone onFileDrop={onFileDrop} busy={busy}>panel</AudioDropZone>);
    expect(screen.getByRole('status', { name: says })).toBeTruthy();
    expect(screen.queryByText(not)).toBeNull();
    await waitFor(() => {
      drag('drop', { paths: ['/a.mp3'] });
      expect(onFileDrop).toHaveBeenCalledWith('/a.mp3');
    });
    drag('enter', { paths: ['/a.mp3'] });
    expect(hover()).toBeNull();
  });

  it('does not listen while disabled', async () => {
    const onFileDrop = vi.fn();
    render(<AudioDropZone onFileDrop={onFileDrop} disabled>panel</AudioDropZone>);
    await act(() => native.settled());
    drag('enter', { paths: ['/a.mp3'] });
    drag('drop', { paths: ['/a.mp3'] });
    expect(hover()).toBeNull();
    expect(onFileDrop).not.toHaveBeenCalled();
  });
});
