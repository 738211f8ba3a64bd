// The queue of settings saves, free of React. Every change is built on the newest document in
// the queue, so two changes made close together both land; the saves are written one after
// another; the document shown is the last one written. A save that fails takes back itself
// and every change queued after it, since each of those was built on the failed document.
import type { AppConfig } from './appConfigTypes';
import { serializeConfig } from './appConfigLogic';

export interface QueuedSave {
  id: number;
  config: AppConfig;
  // What the change did, as a user names it: "the new style", "the language".
  what: string;
}

export interface SaveQueue {
  // The document last written to the file (or loaded from it).
  saved: AppConfig;
  // Changes not yet written, oldest first; the first one is being written.
  queued: readonly QueuedSave[];
}

export type SaveQueueEvent =
  | { type: 'change'; id: number; config: AppConfig; what: string }
  | { type: 'written'; id: number }
  | { type: 'failed'; id: number; cause: string };

export type SaveQueueEffect =
  | { type: 'write'; id: number; text: string }
  | { type: 'done'; id: number }
  | { type: 'undone'; id: number; message: string };

export function newSaveQueue(saved: AppConfig): SaveQueue {
  return { saved, queued: [] };
}

// The document the next change builds on: the newest queued one, else the saved one.
export function latestDocument(queue: SaveQueue): AppConfig {
  return queue.queued[queue.queued.length - 1]?.config ?? queue.saved;
}

const capitalised = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);

export function saveFailedText(what: string, cause: string): string {
  return `${capitalised(what)} could not be saved: ${cause}`;
}

export function undoneAfterText(what: string, failed: string): string {
  return `Undone as well: ${what} came after ${failed}, which could not be saved.`;
}

const write = (save: QueuedSave): SaveQueueEffect => ({
  type: 'write',
  id: save.id,
  text: serializeConfig(save.config),
});

export function reduceSaveQueue(
  queue: SaveQueue,
  event: SaveQueueEvent,
): { queue: SaveQueue; effects: SaveQueueEffect[] } {
  const head = queue.queued[0];
  switch (event.type) {
    case 'change': {
      const save = { id: event.id, config: event.config, what: event.what };
      const next = { ...queue, queued: [...queue.queued, save] };
      // Only one save is written at a time; a later one waits for the one before it.
      return { queue: next, effects: head === undefined ? [write(save)] : [] };
    }
    case 'written': {
      if (head === undefined || head.id !== event.id) return { queue, effects: [] };
      const rest = queue.queued.slice(1);
      const effects: SaveQueueEffect[] = [{ type: 'done', id: head.id }];
      if (rest[0] !== undefined) effects.push(write(rest[0]));
      return { queue: { saved: head.config, queued: rest }, effects };
    }
    case 'failed': {
      if (head === undefined || head.id !== event.id) return { queue, effects: [] };
      const effects: SaveQueueEffect[] = [
        { type: 'undone', id: head.id, message: saveFailedText(head.what, event.cause) },
        ...queue.queued.slice(1).map(
          (later): SaveQueueEffect => ({
            type: 'undone',
            id: later.id,
            message: undoneAfterText(later.what, head.what),
          }),
        ),
      ];
      return { queue: { saved: queue.saved, queued: [] }, effects };
    }
  }
}
