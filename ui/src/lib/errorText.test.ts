import { describe, expect, it } from 'vitest';

import { errorText } from './errorText';

const cyclic: Record<string, unknown> = { name: 'loop' };
cyclic['self'] = cyclic;

describe('errorText', () => {
  it.each([
    ['a rejection text', 'Command x not found', 'Command x not found'],
    ['a command error', { type: 'ConfigError', message: 'not_registered' }, 'not_registered'],
    [
      'an ApiError with its nested message',
      { type: 'ApiError', message: { provider: 'ZelmarCloud', status: 402, message: 'no credit' } },
      'no credit',
    ],
    ['a thrown exception', new TypeError('bad value'), 'bad value'],
    ['an object without a usable message', { code: 7, message: 12 }, '{"code":7,"message":12}'],
    ['an object that contains itself', cyclic, '[unknown error]'],
    ['null', null, 'null'],
    ['undefined', undefined, 'undefined'],
    ['a number', 42, '42'],
    ['a boolean', false, 'false'],
  ])('%s', (_, value, expected) => {
    expect(errorText(value)).toBe(expected);
  });
});
