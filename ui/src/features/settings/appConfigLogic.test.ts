import { describe, expect, it } from 'vitest';

import * as rules from './appConfigLogic';
import type { AppConfig, SummaryStyle } from './appConfigTypes';
import { BUILT_IN_STYLES } from './builtInStyles';

const style = (id: string, extra: Partial<SummaryStyle> = {}): SummaryStyle => ({
  id,
  name: `Style ${id}`,
  systemPrompt: `system ${id}`,
  userPrompt: `user ${id}`,
  ...extra,
});

const doc = (ids: string[], extra: Partial<AppConfig> = {}): AppConfig => ({
  ...rules.DEFAULT_APP_CONFIG,
  summaryStyles: ids.map((id) => style(id)),
  activeStyleId: ids[0] ?? '',
  ...extra,
});

function sequentialIds() {
  let n = 0;
  return () => `new-${++n}`;
}

const ids = (config: AppConfig | null) => config?.summaryStyles.map((s) => s.id);

describe('built-in styles', () => {
  it('ship the five styles with their prompts at their exact lengths', () => {
    expect(
      BUILT_IN_STYLES.map((s) => [s.id, s.name, s.systemPrompt.length, s.userPrompt.length]),
    ).toEqual([
      ['consult', 'Consult summary', 488, 42],
      ['swoep', 'Consult report (SWOEP)', 548, 236],
      ['minutes', 'Meeting minutes', 504, 56],
      ['actions', 'Action points', 367, 66],
      ['dictation', 'Dictation cleanup', 422, 33],
    ]);
    expect(BUILT_IN_STYLES.map((s) => s.systemPrompt.split('\n').length)).toEqual([10, 10, 1, 1, 1]);
    expect(BUILT_IN_STYLES[1]!.userPrompt.split('\n')).toHaveLength(7);
    // The dashes are em dashes, never hyphens or en dashes.
    expect(BUILT_IN_STYLES[2]!.systemPrompt.match(/\u2014/g)).toHaveLength(3);
    expect(BUILT_IN_STYLES.every((s) => !/\u2013/.test(s.systemPrompt))).toBe(true);
  });
});

describe('serialisation', () => {
  it('writes the default document compactly, keys in their order', () => {
    const text = rules.serializeConfig(rules.DEFAULT_APP_CONFIG);
    expect(text.startsWith('{"version":1,"language":"nl","summaryStyles":[{"id":"consult","name":"Consult summary","systemPrompt":"You are a report-writing assistant.\\n\\nYour task')).toBe(true);
    expect(text.endsWith('"userPrompt":"Clean up the dictated text below."}],"activeStyleId":"consult","maxFileSizeMb":24}')).toBe(true);
    expect(text).toBe(JSON.stringify(JSON.parse(text)));
    expect(text).toContain('e.g. \\"person 1\\", \\"person 2\\" \u2014 do not');
  });

  it.each([
    ['quote and backslash', 'a"b\\c', '"a\\"b\\\\c"'],
    ['short escapes', '\b\f\n\r\t', '"\\b\\f\\n\\r\\t"'],
    ['other control characters in lower-case hex', '\u0001\u001f', '"\\u0001\\u001f"'],
    ['everything else unescaped', 'é — ½ 😀 \u007f \u2028', '"é — ½ 😀 \u007f \u2028"'],
  ])('escapes %s', (_, name, expected) => {
    const text = rules.serializeConfig(doc(['a'], { language: name }));
    expect(text).toContain(`"language":${expected}`);
  });

  it('keeps loaded keys in file order and puts a key a change adds last', () => {
    const loaded = rules.parseStoredConfig(
      '{"summaryStyles":[{"userPrompt":"u","id":"x","name":"n","systemPrompt":"s","tag":1}],"extra":{"a":1},"version":7,"maxFileSizeMb":50}',
    )!;
    const changed = rules.withKey(rules.withKey(loaded, 'language', 'en'), 'maxFileSizeMb', 50);
    expect(rules.serializeConfig(changed)).toBe(
      '{"summaryStyles":[{"userPrompt":"u","id":"x","name":"n","systemPrompt":"s","tag":1}],"extra":{"a":1},"version":7,"maxFileSizeMb":50,"language":"en"}',
    );
  });
});

describe('reading a stored document', () => {
  it.each([
    ['not JSON', '{"summaryStyles":'],
    ['not an object', '[{"id":"a"}]'],
    ['null', 'null'],
    ['no styles', '{"version":1}'],
    ['an empty style list', '{"summaryStyles":[]}'],
    ['styles not a list', '{"summaryStyles":{"0":{}}}'],
    ['a style whose userPrompt is no text', '{"summaryStyles":[{"id":"a","name":"","systemPrompt":"","userPrompt":3}]}'],
    ['a style that is null', '{"summaryStyles":[null]}'],
  ])('refuses %s', (_, text) => {
    expect(rules.parseStoredConfig(text)).toBeNull();
  });

  it('takes a usable document as it is, without filling anything in', () => {
    const text = '{"summaryStyles":[{"id":"a","name":"","systemPrompt":"","userPrompt":""}],"activeStyleId":"gone"}';
    expect(rules.parseStoredConfig(text)).toEqual(JSON.parse(text));
  });
});

describe('activeStyle', () => {
  it.each([
    ['the style with the active id', 'b', 'b'],
    ['the first style when the id names none', 'gone', 'a'],
  ])('is %s', (_, active, expected) => {
    expect(rules.activeStyleOf(doc(['a', 'b'], { activeStyleId: active })).id).toBe(expected);
  });
});

describe('style changes', () => {
  it('adds a copy under a new id at the end, active style unchanged', () => {
    const next = rules.addStyle(doc(['a'], { activeStyleId: 'a' }), style('', { name: 'New' }), () => 'fresh');
    expect(next.summaryStyles.at(-1)).toEqual({ ...style('', { name: 'New' }), id: 'fresh' });
    expect(next.activeStyleId).toBe('a');
  });

  it('updates every style sharing the id', () => {
    const start = { ...doc([]), summaryStyles: [style('a'), style('b'), style('a')] };
    const next = rules.updateStyle(start, style('a', { name: 'Renamed' }));
    expect(next.summaryStyles.map((s) => s.name)).toEqual(['Renamed', 'Style b', 'Renamed']);
  });

  it.each([
    ['removes one and keeps the active style', ['a', 'b', 'c'], 'c', 'b', ['a', 'c'], 'c'],
    ['makes the first remaining style active', ['a', 'b', 'c'], 'a', 'a', ['b', 'c'], 'b'],
    ['accepts an id that matches nothing', ['a', 'b'], 'a', 'zz', ['a', 'b'], 'a'],
    ['refuses to remove the only style', ['a'], 'a', 'a', null, null],
    ['refuses to remove the last id left', ['a', 'a'], 'a', 'a', null, null],
  ])('deleteStyle %s', (_, start, active, id, expectedIds, expectedActive) => {
    const next = rules.deleteStyle(doc(start, { activeStyleId: active }), id);
    expect(ids(next)).toEqual(expectedIds ?? undefined);
    expect(next?.activeStyleId ?? null).toBe(expectedActive);
  });

  it.each([
    ['removes several and counts them', ['a', 'b', 'c', 'd'], 'a', ['d', 'b'], ['a', 'c'], 'a', 2],
    ['moves the active style to the first remaining', ['a', 'b', 'c'], 'b', ['b', 'a'], ['c'], 'c', 2],
    ['refuses every style', ['a', 'b'], 'a', ['a', 'b'], null, null, 0],
    ['saves nothing for unknown ids', ['a', 'b'], 'a', ['x'], null, null, 0],
  ])('deleteStyles %s', (_, start, active, gone, expectedIds, expectedActive, removed) => {
    const result = rules.deleteStyles(doc(start, { activeStyleId: active }), gone);
    expect(result.removed).toBe(removed);
    expect(ids(result.config)).toEqual(expectedIds ?? undefined);
    expect(result.config?.activeStyleId ?? null).toBe(expectedActive);
  });

  it('keeps further keys, version and size limit through changes', () => {
    const start = doc(['a', 'b'], { version: 7, maxFileSizeMb: 50, mine: true });
    const next = rules.deleteStyle(rules.withKey(start, 'language', ''), 'b')!;
    expect(next).toMatchObject({ version: 7, maxFileSizeMb: 50, mine: true, language: '' });
    expect(start.summaryStyles).toHaveLength(2);
  });
});

describe('export', () => {
  const start = doc(['a', 'b', 'c']);

  it('writes the chosen styles in list order, two-space indented, no final line feed', () => {
    expect(rules.exportStyles(start, ['c', 'a', 'unknown'])).toBe(
      [
        '{',
        '  "version": 1,',
        '  "summaryStyles": [',
        '    {',
        '      "id": "a",',
        '      "name": "Style a",',
        '      "systemPrompt": "system a",',
        '      "userPrompt": "user a"',
        '    },',
        '    {',
        '      "id": "c",',
        '      "name": "Style c",',
        '      "systemPrompt": "system c",',
        '      "userPrompt": "user c"',
        '    }',
        '  ]',
        '}',
      ].join('\n'),
    );
  });

  it.each([
    ['no ids', undefined],
    ['an empty list', []],
  ])('exports every style given %s', (_, chosen) => {
    expect(JSON.parse(rules.exportStyles(start, chosen)).summaryStyles.map((s: SummaryStyle) => s.id)).toEqual([
      'a',
      'b',
      'c',
    ]);
  });
});

describe('import', () => {
  const start = doc(['consult', 'b']);
  const file = (styles: unknown) => JSON.stringify({ summaryStyles: styles });

  it.each([
    ['text that is not JSON', '{"summaryStyles": [', /JSON/],
    ['a file without summaryStyles', '{"version":1}', 'Invalid import file: summaryStyles must be an array'],
    ['a file holding no object', '[1,2]', 'Invalid import file: summaryStyles must be an array'],
    ['a file holding null', 'null', 'Invalid import file: summaryStyles must be an array'],
    ['summaryStyles not a list', file({}), 'Invalid import file: summaryStyles must be an array'],
    ['one valid and one invalid style', file([style('x'), { id: 'y', name: 'Y' }]), 'Invalid style in import file'],
    ['an empty list', file([]), 'No valid styles found in import file'],
  ])('refuses %s', (_, text, error) => {
    const result = rules.importStyles(start, text, sequentialIds());
    expect('config' in result).toBe(false);
    expect(result.outcome.ok).toBe(false);
    if (!result.outcome.ok) expect(result.outcome.error).toMatch(error);
  });

  it('appends in file order, renaming taken ids only, keeping every key and the active style', () => {
    const result = rules.importStyles(
      start,
      JSON.stringify({ summaryStyles: [style('consult', { tag: 1 }), style('z'), style('z')] }),
      sequentialIds(),
    );
    expect(result.outcome).toEqual({ ok: true, count: 3 });
    if (!('config' in result)) throw new Error('import refused');
    expect(result.config.summaryStyles.slice(2)).toEqual([
      style('new-1', { name: 'Style consult', systemPrompt: 'system consult', userPrompt: 'user consult', tag: 1 }),
      style('z'),
      style('z'),
    ]);
    expect(result.config.activeStyleId).toBe('consult');
  });

  it('reads back what it exported', () => {
    const exported = rules.exportStyles(doc(['p', 'q']));
    const result = rules.importStyles(doc(['p']), exported, sequentialIds());
    expect('config' in result && ids(result.config)).toEqual(['p', 'new-1', 'q']);
  });
});

describe('restoring the built-in styles', () => {
  const builtIns = () => BUILT_IN_STYLES.map((s) => ({ ...s }));

  it('changes nothing while every built-in is as shipped, wherever it stands', () => {
    const shuffled = [style('mine'), ...builtIns().reverse(), { ...builtIns()[0]!, name: 'dup' }];
    const start = { ...doc([]), summaryStyles: shuffled, activeStyleId: 'mine' };
    expect(rules.restoreOriginalStyles(start)).toEqual({ config: null, count: 0 });
  });

  it('counts edited and missing built-ins and puts them in front of the user\'s styles', () => {
    const list = builtIns().filter((s) => s.id !== 'actions');
    list[1] = { ...list[1]!, userPrompt: 'changed' };
    const start = { ...doc([]), summaryStyles: [style('mine'), ...list, style('also')], activeStyleId: 'actions' };
    const result = rules.restoreOriginalStyles(start);
    expect(result.count).toBe(2);
    expect(ids(result.config)).toEqual(['consult', 'swoep', 'minutes', 'actions', 'dictation', 'mine', 'also']);
    expect(result.config!.summaryStyles[1]).toEqual(BUILT_IN_STYLES[1]);
    expect(result.config!.activeStyleId).toBe('actions');
  });

  it('falls back to "consult" when the active style is gone', () => {
    const start = { ...doc(['mine']), activeStyleId: 'vanished' };
    const result = rules.restoreOriginalStyles(start);
    expect(result.count).toBe(5);
    expect(result.config!.activeStyleId).toBe('consult');
  });
});
