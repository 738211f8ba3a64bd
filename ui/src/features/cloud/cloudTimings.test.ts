import { describe, expect, it } from 'vitest';

import { cloudTimings } from './cloudTimings';

describe('cloudTimings', () => {
  it.each([
    ['nothing given keeps the page own waits', {}, [300_000, 3_000, 300_000]],
    [
      'given waits replace them',
      { __zelmarTestTimings: { refreshIntervalMs: 1500, topUpPollIntervalMs: 200, topUpPollTimeoutMs: 4000 } },
      [1500, 200, 4000],
    ],
    [
      'unusable values are ignored one by one',
      { __zelmarTestTimings: { refreshIntervalMs: '5', topUpPollIntervalMs: 0, topUpPollTimeoutMs: -1 } },
      [300_000, 3_000, 300_000],
    ],
  ])('%s', (_name, host, [refresh, poll, timeout]) => {
    expect(cloudTimings(host as never)).toEqual({
      refreshIntervalMs: refresh,
      topUpPollIntervalMs: poll,
      topUpPollTimeoutMs: timeout,
    });
  });
});
