import { describe, expect, it } from 'vitest';

import { promptPreview, styleNameToSave, toggleSelection } from './stylesDialogLogic';

describe('styles dialog rules', () => {
  it.each([
    ['short', 'Be brief.', 'Be brief.…'],
    ['empty', '', '…'],
    ['long', 'x'.repeat(61), `${'x'.repeat(60)}…`],
  ])('previews a %s prompt', (_, prompt, expected) => {
    expect(promptPreview(prompt)).toBe(expected);
  });

  it.each([
    [['a'], 'b', ['a', 'b']],
    [['a', 'b', 'c'], 'b', ['a', 'c']],
    [[], 'a', ['a']],
  ])('toggles %j with %s', (selected, id, expected) => {
    expect(toggleSelection(selected, id)).toEqual(expected);
  });

  it.each([
    ['  Minutes\t', 'Minutes'],
    [' \u00a0\n', null],
    ['', null],
  ])('saves the name %j as %j', (name, expected) => {
    expect(styleNameToSave(name)).toBe(expected);
  });
});
