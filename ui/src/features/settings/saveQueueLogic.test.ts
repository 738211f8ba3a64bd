import { describe, expect, it } from 'vitest';

import * as rules from './appConfigLogic';
import type { AppConfig } from './appConfigTypes';
import {
  type SaveQueue,
  type SaveQueueEffect,
  type SaveQueueEvent,
  latestDocument,
  newSaveQueue,
  reduceSaveQueue,
} from './saveQueueLogic';

const base: AppConfig = {
  ...rules.DEFAULT_APP_CONFIG,
  summaryStyles: [{ id: 'a', name: 'A', systemPrompt: '', userPrompt: '' }],
  activeStyleId: 'a',
};

// The user's changes as the hook makes them: each built on the newest queued document.
type Step =
  | ['add', string]
  | ['language', string]
  | ['delete', string]
  | ['written', number]
  | ['failed', number];

const WHAT = { add: 'the new style', language: 'the language', delete: 'the deletion' } as const;

function run(steps: Step[]) {
  let queue: SaveQueue = newSaveQueue(base);
  let nextId = 1;
  const effects: SaveQueueEffect[] = [];
  for (const step of steps) {
    let event: SaveQueueEvent;
    const latest = latestDocument(queue);
    if (step[0] === 'add') {
      const config = rules.addStyle(latest, { id: '', name: step[1], systemPrompt: '', userPrompt: '' }, () => step[1]);
      event = { type: 'change', id: nextId++, config, what: WHAT.add };
    } else if (step[0] === 'language') {
      event = { type: 'change', id: nextId++, config: rules.withKey(latest, 'language', step[1]), what: WHAT.language };
    } else if (step[0] === 'delete') {
      event = { type: 'change', id: nextId++, config: rules.deleteStyle(latest, step[1])!, what: WHAT.delete };
    } else if (step[0] === 'written') {
      event = { type: 'written', id: step[1] };
    } else {
      event = { type: 'failed', id: step[1], cause: 'Is a directory (os error 21)' };
    }
    const out = reduceSaveQueue(queue, event);
    queue = out.queue;
    effects.push(...out.effects);
  }
  return { queue, effects };
}

const shown = (config: AppConfig) => ({
  styles: config.summaryStyles.map((s) => s.id),
  language: config.language,
});

// What each effect means for its change: written to the file as which document, settled, undone.
const summary = (effects: SaveQueueEffect[]) =>
  effects.map((e) => {
    if (e.type === 'write') {
      const doc = JSON.parse(e.text) as AppConfig;
      return `write ${e.id}: ${doc.summaryStyles.map((s) => s.id).join('+')} ${doc.language}`;
    }
    return e.type === 'done' ? `done ${e.id}` : `undone ${e.id}: ${e.message}`;
  });

describe('the settings save queue', () => {
  const cases: {
    name: string;
    steps: Step[];
    effects: string[];
    saved: ReturnType<typeof shown>;
    latest: ReturnType<typeof shown>;
  }[] = [
    {
      name: 'a style added and the language changed before the first save answers: both are written',
      steps: [['add', 'b'], ['language', 'en'], ['written', 1], ['written', 2]],
      effects: ['write 1: a+b nl', 'done 1', 'write 2: a+b en', 'done 2'],
      saved: { styles: ['a', 'b'], language: 'en' },
      latest: { styles: ['a', 'b'], language: 'en' },
    },
    {
      name: 'while one save is written the next ones wait, and the screen keeps the saved document',
      steps: [['add', 'b'], ['language', 'en'], ['add', 'c']],
      effects: ['write 1: a+b nl'],
      saved: { styles: ['a'], language: 'nl' },
      latest: { styles: ['a', 'b', 'c'], language: 'en' },
    },
    {
      name: 'four changes in flight, the second failing: the first stays, the rest is undone and said so',
      steps: [['add', 'b'], ['language', 'en'], ['add', 'c'], ['delete', 'a'], ['written', 1], ['failed', 2]],
      effects: [
        'write 1: a+b nl',
        'done 1',
        'write 2: a+b en',
        'undone 2: The language could not be saved: Is a directory (os error 21)',
        'undone 3: Undone as well: the new style came after the language, which could not be saved.',
        'undone 4: Undone as well: the deletion came after the language, which could not be saved.',
      ],
      saved: { styles: ['a', 'b'], language: 'nl' },
      latest: { styles: ['a', 'b'], language: 'nl' },
    },
    {
      name: 'a change after a failure builds on the saved document and is written',
      steps: [['add', 'b'], ['language', 'en'], ['failed', 1], ['add', 'c'], ['written', 3]],
      effects: [
        'write 1: a+b nl',
        'undone 1: The new style could not be saved: Is a directory (os error 21)',
        'undone 2: Undone as well: the language came after the new style, which could not be saved.',
        'write 3: a+c nl',
        'done 3',
      ],
      saved: { styles: ['a', 'c'], language: 'nl' },
      latest: { styles: ['a', 'c'], language: 'nl' },
    },
    {
      name: 'the last of several failing undoes only itself',
      steps: [['add', 'b'], ['language', 'en'], ['written', 1], ['written', 2], ['delete', 'a'], ['failed', 3]],
      effects: [
        'write 1: a+b nl',
        'done 1',
        'write 2: a+b en',
        'done 2',
        'write 3: b en',
        'undone 3: The deletion could not be saved: Is a directory (os error 21)',
      ],
      saved: { styles: ['a', 'b'], language: 'en' },
      latest: { styles: ['a', 'b'], language: 'en' },
    },
    {
      name: 'an answer for a save that is not being written changes nothing',
      steps: [['add', 'b'], ['language', 'en'], ['written', 2], ['failed', 2]],
      effects: ['write 1: a+b nl'],
      saved: { styles: ['a'], language: 'nl' },
      latest: { styles: ['a', 'b'], language: 'en' },
    },
  ];

  it.each(cases)('$name', ({ steps, effects, saved, latest }) => {
    const result = run(steps);
    expect(summary(result.effects)).toEqual(effects);
    expect(shown(result.queue.saved)).toEqual(saved);
    expect(shown(latestDocument(result.queue))).toEqual(latest);
  });
});
