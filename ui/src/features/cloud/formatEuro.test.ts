import { afterEach, describe, expect, it, vi } from 'vitest';

import { formatEuro } from './formatEuro';

describe('formatEuro', () => {
  afterEach(() => vi.restoreAllMocks());

  it.each([
    [10, '€\u00a010,00'],
    [75, '€\u00a075,00'],
    [200, '€\u00a0200,00'],
    [1234.5, '€\u00a01.234,50'],
    [1_000_000, '€\u00a01.000.000,00'],
    [0.005, '€\u00a00,01'],
  ])('%d reads %s', (amount, text) => {
    expect(formatEuro(amount)).toBe(text);
  });

  it('falls back to the sign and a decimal point when the formatter throws', () => {
    expect(formatEuro(12.5, 'not a currency')).toBe('€12.50');
    vi.spyOn(Intl, 'NumberFormat').mockImplementation(() => {
      throw new RangeError('no locale data');
    });
    expect(formatEuro(1234.5)).toBe('€1234.50');
  });
});
