import { afterEach, describe, expect, it, vi } from 'vitest';

import { logger } from './logger';

describe('logger', () => {
  afterEach(() => vi.restoreAllMocks());

  it.each([
    ['debug', null],
    ['info', null],
    ['warn', 'warn'],
    ['error', 'error'],
  ] as const)('%s writes through %s', (level, output) => {
    const spies = {
      log: vi.spyOn(console, 'log').mockImplementation(() => undefined),
      warn: vi.spyOn(console, 'warn').mockImplementation(() => undefined),
      error: vi.spyOn(console, 'error').mockImplementation(() => undefined),
    };
    const detail = { code: 1 };
    logger[level]('text', detail);
    for (const [name, spy] of Object.entries(spies)) {
      if (name === output) expect(spy).toHaveBeenCalledWith('text', detail);
      else expect(spy).not.toHaveBeenCalled();
    }
  });
});
