import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import {
  ARGS_PIECE_LENGTH,
  BRIDGE_UNAVAILABLE,
  type DragDropEvent,
  type EventMessage,
  type NativeBridge,
  ask,
  callFacility,
  invoke,
  listen,
  onDragDropEvent,
  resetConnectionForTests,
} from './ipc';

type Handler<Args extends unknown[]> = (...args: Args) => void;

// A native side in memory: records what the page sends and answers as the test says.
class FakeBridge implements NativeBridge {
  pieces: { call: number; piece: string; totalLength: number }[] = [];
  invokes: { call: number; command: string; argsTail: string }[] = [];
  facilities: { call: number; operation: string; args: Record<string, unknown> }[] = [];
  private repliedHandlers: Handler<[number, boolean, string]>[] = [];
  private notifiedHandlers: Handler<[string, string]>[] = [];
  private nextListener = 7;
  // Facility calls answered at once: operation → [ok, json].
  autoFacility = new Map<string, [boolean, string]>();
  // Events whose listener registration is refused.
  refusedListens = new Set<string>();

  replied = { connect: (h: Handler<[number, boolean, string]>) => this.repliedHandlers.push(h) };
  notified = { connect: (h: Handler<[string, string]>) => this.notifiedHandlers.push(h) };

  append(call: number, piece: string, totalLength: number): void {
    this.pieces.push({ call, piece, totalLength });
  }
  invoke(call: number, command: string, argsTail: string): void {
    this.invokes.push({ call, command, argsTail });
  }
  facility(call: number, operation: string, argsJson: string): void {
    this.facilities.push({ call, operation, args: JSON.parse(argsJson) as Record<string, unknown> });
    if (operation === 'event:listen' && this.refusedListens.has(String(this.facilities.at(-1)?.args['event']))) {
      this.reply(call, false, '"listener refused"');
    } else if (operation === 'event:listen') this.reply(call, true, String(this.nextListener++));
    else if (operation === 'event:unlisten') this.reply(call, true, 'null');
    else {
      const answer = this.autoFacility.get(operation);
      if (answer !== undefined) this.reply(call, answer[0], answer[1]);
    }
  }

  reply(call: number, ok: boolean, json: string): void {
    queueMicrotask(() => this.repliedHandlers.forEach((h) => h(call, ok, json)));
  }
  notify(event: string, payloadJson: string): void {
    this.notifiedHandlers.forEach((h) => h(event, payloadJson));
  }
}

type Host = { qt?: unknown; QWebChannel?: unknown };
const host = globalThis as Host;
let bridge: FakeBridge;

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => {
  bridge = new FakeBridge();
  host.qt = { webChannelTransport: {} };
  host.QWebChannel = class {
    constructor(_transport: unknown, ready: (channel: { objects: Record<string, unknown> }) => void) {
      ready({ objects: { zelmar: bridge } });
    }
  };
  resetConnectionForTests();
});

afterEach(() => {
  delete host.qt;
  delete host.QWebChannel;
  resetConnectionForTests();
});

async function lastInvoke() {
  await flush();
  const sent = bridge.invokes.at(-1);
  if (sent === undefined) throw new Error('nothing invoked');
  return sent;
}

describe('invoke', () => {
  it.each([
    ['a result', true, '{"path":"/tmp/a.webm"}', { resolves: { path: '/tmp/a.webm' } }],
    ['null for a command without result', true, 'null', { resolves: null }],
    [
      'a ZelmarError object',
      false,
      '{"message":"not_registered","type":"ConfigError"}',
      { rejects: { message: 'not_registered', type: 'ConfigError' } },
    ],
    ['a plain refusal text', false, '"Command nope not found"', { rejects: 'Command nope not found' }],
  ])('answers with %s', async (_name, ok, json, expected) => {
    const result = invoke('some_command', { a: 1 });
    const sent = await lastInvoke();
    bridge.reply(sent.call, ok, json);
    if ('resolves' in expected) await expect(result).resolves.toEqual(expected.resolves);
    else await expect(result).rejects.toEqual(expected.rejects);
  });

  it('sends the arguments as one JSON text, {} when there are none', async () => {
    void invoke('list_history');
    expect((await lastInvoke()).argsTail).toBe('{}');
    void invoke('save_temp_audio', { audioBase64: 'QUJD', extension: 'webm' });
    const sent = await lastInvoke();
    expect(sent.command).toBe('save_temp_audio');
    expect(JSON.parse(sent.argsTail)).toEqual({ audioBase64: 'QUJD', extension: 'webm' });
  });

  it('sends long arguments in pieces ahead of the call, nothing lost or reordered', async () => {
    const audio = 'QUJD'.repeat(ARGS_PIECE_LENGTH / 2) + 'é"\\';
    void invoke('save_temp_audio', { audioBase64: audio, extension: 'webm' });
    const sent = await lastInvoke();
    const json = JSON.stringify({ audioBase64: audio, extension: 'webm' });
    expect(bridge.pieces).toHaveLength(2);
    expect(bridge.pieces.every((p) => p.call === sent.call && p.totalLength === json.length)).toBe(
      true,
    );
    expect(bridge.pieces.every((p) => p.piece.length === ARGS_PIECE_LENGTH)).toBe(true);
    expect(bridge.pieces.map((p) => p.piece).join('') + sent.argsTail).toBe(json);
  });

  it('never splits a surrogate pair between pieces', async () => {
    // The piece boundary falls between the two halves of the first emoji.
    const text = 'x'.repeat(ARGS_PIECE_LENGTH - '{"t":"'.length - 1) + '😀'.repeat(3);
    void invoke('save_app_config', { t: text });
    const sent = await lastInvoke();
    const pieces = [...bridge.pieces.map((p) => p.piece), sent.argsTail];
    expect(pieces.join('')).toBe(JSON.stringify({ t: text }));
    const loneSurrogate = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;
    for (const piece of pieces) expect(loneSurrogate.test(piece)).toBe(false);
  });

  it('keeps concurrent calls apart and ignores answers to no call', async () => {
    const first = invoke<string>('a');
    const second = invoke<string>('b');
    await flush();
    const [a, b] = bridge.invokes;
    bridge.reply(0, true, '"stray"');
    bridge.reply(b!.call, true, '"second"');
    bridge.reply(a!.call, true, '"first"');
    await expect(first).resolves.toBe('first');
    await expect(second).resolves.toBe('second');
  });

  it('rejects when the page runs without the native side', async () => {
    delete host.qt;
    resetConnectionForTests();
    await expect(invoke('list_history')).rejects.toBe(BRIDGE_UNAVAILABLE);
  });
});

describe('facilities', () => {
  it('passes refusals on as their text', async () => {
    bridge.autoFacility.set('window:set_title', [
      false,
      '"Permission denied: window:set_title is not granted to the page"',
    ]);
    await expect(callFacility('window:set_title', { title: 'x' })).rejects.toBe(
      'Permission denied: window:set_title is not granted to the page',
    );
  });

  it('asks a yes/no question with its title and kind', async () => {
    bridge.autoFacility.set('dialog:ask', [true, 'true']);
    await expect(ask('Delete?', { title: 'Delete style', kind: 'warning' })).resolves.toBe(true);
    expect(bridge.facilities.at(-1)?.args).toEqual({
      message: 'Delete?',
      title: 'Delete style',
      kind: 'warning',
    });
  });
});

describe('events', () => {
  it('reaches every listener of the event until it stops listening', async () => {
    const seen: string[] = [];
    const stopFirst = await listen<{ done: number }>('transcription-progress', ({ payload }) =>
      seen.push(`first ${payload.done}`),
    );
    await listen<{ done: number }>('transcription-progress', ({ payload }) =>
      seen.push(`second ${payload.done}`),
    );
    await listen('cloud-ready', () => seen.push('ready'));

    bridge.notify('transcription-progress', '{"done":1,"total":3}');
    stopFirst();
    stopFirst();
    bridge.notify('transcription-progress', '{"done":2,"total":3}');

    expect(seen).toEqual(['first 1', 'second 1', 'second 2']);
    const unlistens = bridge.facilities.filter((f) => f.operation === 'event:unlisten');
    expect(unlistens).toEqual([
      expect.objectContaining({ args: { event: 'transcription-progress', eventId: 7 } }),
    ]);
  });

  it.each(['zelmar://drag-enter', 'zelmar://drag-over', 'zelmar://drag-drop', 'zelmar://drag-leave'])(
    'unregisters the other drag-and-drop listeners when %s cannot be registered',
    async (refused) => {
      bridge.refusedListens.add(refused);
      const seen: DragDropEvent[] = [];
      await expect(onDragDropEvent(({ payload }) => seen.push(payload))).rejects.toBe('listener refused');
      const registered = bridge.facilities.filter((f) => f.operation === 'event:listen').length;
      const unregistered = bridge.facilities.filter((f) => f.operation === 'event:unlisten').map((f) => f.args['event']);
      expect(registered).toBe(4);
      expect(unregistered.sort()).toEqual(
        ['zelmar://drag-enter', 'zelmar://drag-over', 'zelmar://drag-drop', 'zelmar://drag-leave'].filter((e) => e !== refused).sort(),
      );
      bridge.notify('zelmar://drag-enter', '{"paths":["/a.mp3"]}');
      expect(seen).toEqual([]);
    },
  );

  it('turns the window drag-and-drop events into one kind of message', async () => {
    const seen: DragDropEvent[] = [];
    const stop = await onDragDropEvent(({ payload }: EventMessage<DragDropEvent>) =>
      seen.push(payload),
    );
    bridge.notify('zelmar://drag-enter', '{"paths":["/a.mp3"],"position":{"x":1,"y":2}}');
    bridge.notify('zelmar://drag-over', '{"position":{"x":3,"y":4}}');
    bridge.notify('zelmar://drag-drop', '{"paths":["/a.mp3"],"position":{"x":5,"y":6}}');
    bridge.notify('zelmar://drag-leave', 'null');
    stop();
    bridge.notify('zelmar://drag-leave', 'null');

    expect(seen).toEqual([
      { type: 'enter', paths: ['/a.mp3'], position: { x: 1, y: 2 } },
      { type: 'over', position: { x: 3, y: 4 } },
      { type: 'drop', paths: ['/a.mp3'], position: { x: 5, y: 6 } },
      { type: 'leave' },
    ]);
  });
});
