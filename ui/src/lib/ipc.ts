// The page's one way to the native side: the application's commands, its events and the window's
// facilities (dialogs, URL opening, the application's version, drag-and-drop), all carried by the
// web channel object "zelmar" that the window puts next to the page.
//
// Every call gets an id and is answered once through `replied`: with its JSON result, or with its
// rejection, which is a ZelmarError object for a command that failed and a plain text for a call
// the native side refused (unknown command, unreadable argument, facility not permitted).

import { isText, peekBootAnswer } from './bootData';

export type UnlistenFn = () => void;

export interface EventMessage<T> {
  event: string;
  payload: T;
}

export type EventCallback<T> = (message: EventMessage<T>) => void;

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  filters?: DialogFilter[];
  defaultPath?: string;
  multiple?: boolean;
  directory?: boolean;
}

export interface SaveDialogOptions {
  title?: string;
  filters?: DialogFilter[];
  defaultPath?: string;
}

export interface MessageDialogOptions {
  title?: string;
  kind?: 'info' | 'warning' | 'error';
}

export interface Position {
  x: number;
  y: number;
}

// The window's drag-and-drop, positions in physical pixels. Dropped files reach the page only as
// these paths, never as content.
export type DragDropEvent =
  | { type: 'enter'; paths: string[]; position: Position }
  | { type: 'over'; position: Position }
  | { type: 'drop'; paths: string[]; position: Position }
  | { type: 'leave' };

interface Signal<Args extends unknown[]> {
  connect(handler: (...args: Args) => void): void;
}

// The native object as the web channel presents it.
export interface NativeBridge {
  append(call: number, piece: string, totalLength: number): void;
  invoke(call: number, command: string, argsTail: string): void;
  facility(call: number, operation: string, argsJson: string): void;
  replied: Signal<[call: number, ok: boolean, json: string]>;
  notified: Signal<[event: string, payloadJson: string]>;
}

interface WebChannel {
  objects: Record<string, unknown>;
}

interface WindowHost {
  qt?: { webChannelTransport?: unknown };
  QWebChannel?: new (transport: unknown, ready: (channel: WebChannel) => void) => unknown;
}

export const BRIDGE_UNAVAILABLE = 'The native side is not available';

// Longer argument texts go in pieces of this many UTF-16 code units, ahead of the call itself.
export const ARGS_PIECE_LENGTH = 1 << 16;

const DRAG_EVENTS = {
  enter: 'zelmar://drag-enter',
  over: 'zelmar://drag-over',
  drop: 'zelmar://drag-drop',
  leave: 'zelmar://drag-leave',
} as const;

function isHighSurrogate(unit: number): boolean {
  return unit >= 0xd800 && unit <= 0xdbff;
}

interface Pending {
  resolve: (value: unknown) => void;
  reject: (reason: unknown) => void;
}

interface Listener {
  event: string;
  handler: EventCallback<unknown>;
}

// Call numbers are 32-bit signed on the native side. Every client on the channel hears every
// reply, so each connection starts numbering at a random point: a second client (the end-to-end
// tests put the page's own client in next to the interface) never takes another's answers.
const LAST_CALL = 0x7fffffff;

class Connection {
  private nextCall = 1 + Math.floor(Math.random() * (LAST_CALL >> 1));
  private readonly pending = new Map<number, Pending>();
  private readonly listeners = new Map<number, Listener>();

  constructor(private readonly bridge: NativeBridge) {
    bridge.replied.connect((call, ok, json) => this.settle(call, ok, json));
    bridge.notified.connect((event, payloadJson) => this.deliver(event, payloadJson));
  }

  invoke(command: string, argsJson: string): Promise<unknown> {
    return this.call((id) => {
      let offset = 0;
      while (argsJson.length - offset > ARGS_PIECE_LENGTH) {
        let end = offset + ARGS_PIECE_LENGTH;
        // A piece never ends between the two halves of a surrogate pair.
        if (isHighSurrogate(argsJson.charCodeAt(end - 1))) end -= 1;
        this.bridge.append(id, argsJson.slice(offset, end), argsJson.length);
        offset = end;
      }
      this.bridge.invoke(id, command, offset === 0 ? argsJson : argsJson.slice(offset));
    });
  }

  facility(operation: string, args: object): Promise<unknown> {
    return this.call((id) => this.bridge.facility(id, operation, JSON.stringify(args)));
  }

  addListener(id: number, listener: Listener): void {
    this.listeners.set(id, listener);
  }

  removeListener(id: number): boolean {
    return this.listeners.delete(id);
  }

  private call(send: (id: number) => void): Promise<unknown> {
    const id = this.nextCall;
    this.nextCall = id === LAST_CALL ? 1 : id + 1;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      send(id);
    });
  }

  private settle(call: number, ok: boolean, json: string): void {
    const pending = this.pending.get(call);
    if (pending === undefined) return;
    this.pending.delete(call);
    let value: unknown;
    try {
      value = JSON.parse(json);
    } catch {
      pending.reject(`Unreadable reply from the native side: ${json}`);
      return;
    }
    if (ok) pending.resolve(value);
    else pending.reject(value);
  }

  private deliver(event: string, payloadJson: string): void {
    let payload: unknown;
    try {
      payload = JSON.parse(payloadJson);
    } catch {
      return;
    }
    for (const listener of [...this.listeners.values()]) {
      if (listener.event === event) listener.handler({ event, payload });
    }
  }
}

let connection: Promise<Connection> | null = null;

function connect(): Promise<Connection> {
  if (connection === null) {
    connection = new Promise<Connection>((resolve, reject) => {
      const host = globalThis as WindowHost;
      const transport = host.qt?.webChannelTransport;
      if (transport === undefined || host.QWebChannel === undefined) {
        reject(BRIDGE_UNAVAILABLE);
        return;
      }
      new host.QWebChannel(transport, (channel) => {
        const bridge = channel.objects['zelmar'] as NativeBridge | undefined;
        if (bridge === undefined) reject(BRIDGE_UNAVAILABLE);
        else {
          performance.mark('zelmar:bridge connected');
          resolve(new Connection(bridge));
        }
      });
    });
  }
  return connection;
}

// Opens the channel to the native side now, so its first round trip runs while the first screen
// is being rendered instead of after it.
export function connectEarly(): void {
  connect().catch(() => {});
}

// Forgets the connection; for tests that put up a new native side.
export function resetConnectionForTests(): void {
  connection = null;
}

// Runs an application command. Resolves with its result; rejects with its ZelmarError object or
// the native side's plain refusal text ("Command {} not found", "invalid args …").
export async function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const argsJson = JSON.stringify(args);
  return (await (await connect()).invoke(command, argsJson)) as T;
}

// Calls one of the window's facility operations ("dialog:open"); refused with a text naming the
// operation unless the page is granted it.
export async function callFacility<T>(operation: string, args: object = {}): Promise<T> {
  return (await (await connect()).facility(operation, args)) as T;
}

// Listens to a native event; resolves once the native side knows of the listener, with the
// function that stops listening.
export async function listen<T>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  const link = await connect();
  const id = await link.facility('event:listen', { event, target: { kind: 'Any' } });
  if (typeof id !== 'number') throw new Error(`Unexpected listener id ${String(id)}`);
  link.addListener(id, { event, handler: handler as EventCallback<unknown> });
  return () => {
    if (link.removeListener(id)) {
      link.facility('event:unlisten', { event, eventId: id }).catch(() => undefined);
    }
  };
}

// Listens to the drag-and-drop of files onto the window.
export async function onDragDropEvent(
  handler: (event: EventMessage<DragDropEvent>) => void,
): Promise<UnlistenFn> {
  type Payload = { paths?: string[]; position?: Position } | null;
  const forward =
    (type: DragDropEvent['type']) =>
    ({ event, payload }: EventMessage<Payload>) => {
      const paths = payload?.paths ?? [];
      const position = payload?.position ?? { x: 0, y: 0 };
      const drag: DragDropEvent =
        type === 'enter' || type === 'drop'
          ? { type, paths, position }
          : type === 'over'
            ? { type, position }
            : { type };
      handler({ event, payload: drag });
    };
  // All four or none: a hover shown by "enter" must always be ended by "leave" or "drop".
  const outcomes = await Promise.allSettled(
    (Object.keys(DRAG_EVENTS) as DragDropEvent['type'][]).map((type) =>
      listen<Payload>(DRAG_EVENTS[type], forward(type)),
    ),
  );
  const unlisteners: UnlistenFn[] = [];
  let failure: { reason: unknown } | null = null;
  for (const outcome of outcomes) {
    if (outcome.status === 'fulfilled') unlisteners.push(outcome.value);
    else failure ??= outcome;
  }
  if (failure !== null) {
    unlisteners.forEach((unlisten) => unlisten());
    throw failure.reason;
  }
  return () => unlisteners.forEach((unlisten) => unlisten());
}

export function getVersion(): Promise<string> {
  const early = peekBootAnswer('app:version', isText);
  if (early !== undefined) return Promise.resolve(early.value);
  return callFacility<string>('app:version');
}

// The chosen path (paths when `multiple`), or null when the dialog was cancelled.
export function openFileDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return callFacility('dialog:open', options);
}

// The chosen path, or null when the dialog was cancelled.
export function saveFileDialog(options: SaveDialogOptions = {}): Promise<string | null> {
  return callFacility('dialog:save', options);
}

// A yes/no question: true for yes.
export function ask(message: string, options: MessageDialogOptions = {}): Promise<boolean> {
  return callFacility('dialog:ask', { message, ...options });
}

// Opens a web address (or mailto:/tel:) in the user's default program.
export function openUrl(url: string): Promise<void> {
  return callFacility('opener:open_url', { url });
}
