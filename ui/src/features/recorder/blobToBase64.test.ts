// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';

import { blobToBase64 } from './recorderFormats';

describe('blobToBase64', () => {
  it.each([
    ['', ''],
    ['f', 'Zg=='],
    ['fo', 'Zm8='],
    ['foo', 'Zm9v'],
    ['\u00ff\u00fe\u0000\u0080', '//4AgA=='],
  ])('encodes the bytes %j as %s, whatever the data is labelled', async (binary, encoded) => {
    const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
    for (const type of ['audio/webm;codecs=opus', '']) {
      expect(await blobToBase64(new Blob([bytes], { type }))).toBe(encoded);
    }
  });

  it('encodes a large recording in one padded text', async () => {
    const bytes = new Uint8Array(100_001).map((_, i) => (i * 131 + (i >> 8)) & 0xff);
    const encoded = await blobToBase64(new Blob([bytes]));
    expect(encoded.length).toBe(4 * Math.ceil(bytes.length / 3));
    const decoded = atob(encoded);
    expect(bytes.findIndex((byte, i) => decoded.charCodeAt(i) !== byte)).toBe(-1);
  });
});
