import { describe, expect, it } from 'vitest';

import { NO_PROGRESS, overlayProgressText, progressView, trackProgress } from './progressLogic';

describe('progressView', () => {
  it.each([
    { done: 0, total: 5, per: undefined, title: 'Transcribing part 1 of 5…', percent: 8, left: null },
    { done: 1, total: 8, per: undefined, title: 'Transcribing part 2 of 8…', percent: 13, left: null },
    { done: 1, total: 200, per: undefined, title: 'Transcribing part 2 of 200…', percent: 8, left: null },
    { done: 5, total: 5, per: 10, title: 'Transcribing part 5 of 5…', percent: 100, left: null },
    { done: 1, total: 8, per: 0, title: 'Transcribing part 2 of 8…', percent: 13, left: null },
    { done: 1, total: 4, per: 12.4, title: 'Transcribing part 2 of 4…', percent: 25, left: 'about 37 seconds left' },
    { done: 3, total: 8, per: 0.1, title: 'Transcribing part 4 of 8…', percent: 38, left: 'about 1 seconds left' },
    { done: 7, total: 8, per: 0.4, title: 'Transcribing part 8 of 8…', percent: 88, left: null },
    { done: 0, total: 1, per: 30, title: 'Transcribing your recording…', percent: null, left: null },
    { done: 0, total: 0, per: undefined, title: 'Transcribing your recording…', percent: null, left: null },
  ])('$done of $total at $per s a part', ({ done, total, per, title, percent, left }) => {
    const view = progressView(done, total, false, per);
    expect(view).toMatchObject({ title, percent, secondsLeftText: left });
  });

  it.each([
    [0, 0, true, 'Transcribing your side and the other side, then merging with speaker labels.'],
    [2, 6, true, 'Transcribing your side and the other side, then merging with speaker labels.'],
    [2, 6, false, 'Long recording — split into 6 parts and transcribed one after another. Nothing is lost if a part fails.'],
    [0, 1, false, 'This can take a moment for a long recording.'],
  ])('explains %i of %i (meeting %s)', (done, total, isMeeting, text) => {
    expect(progressView(done, total, isMeeting).explanation).toBe(text);
  });
});

describe('trackProgress', () => {
  const start = { progress: NO_PROGRESS, firstProgressAtMs: 0, secondsPerPart: undefined };

  it('averages the seconds per finished part from the first part\'s event', () => {
    let state = trackProgress(start, { done: 0, total: 3 }, 1_000_000);
    expect(state).toEqual({ progress: { done: 0, total: 3 }, firstProgressAtMs: 1_000_000, secondsPerPart: undefined });
    state = trackProgress(state, { done: 1, total: 3 }, 1_040_000);
    expect(state.secondsPerPart).toBe(40);
    state = trackProgress(state, { done: 2, total: 3 }, 1_090_000);
    expect(state.secondsPerPart).toBe(45);
    expect(state.progress).toEqual({ done: 2, total: 3 });
  });

  it('gives no estimate without a first event', () => {
    expect(trackProgress(start, { done: 1, total: 3 }, 5000).secondsPerPart).toBeUndefined();
  });
});

describe('overlayProgressText', () => {
  it.each([
    [0, 0, undefined, null],
    [0, 1, 30, null],
    [1, 6, undefined, 'Part 2 of 6'],
    [1, 6, 10, 'Part 2 of 6 — about 50 seconds left'],
    [6, 6, 10, 'Part 6 of 6'],
  ])('%i of %i at %s s a part reads %s', (done, total, per, text) => {
    expect(overlayProgressText(done, total, per)).toBe(text);
  });
});
