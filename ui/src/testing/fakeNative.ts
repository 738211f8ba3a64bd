// A native side in memory for unit tests: the page's bridge client talks to it as to the
// window's web channel object. Each command and facility is answered by a handler the test
// gives; a handler that throws rejects the call with the thrown value (a ZelmarError object or a
// text, as the real side rejects). Unanswered names reject with the real side's refusal text.
import { resetBootAnswersForTests } from '../lib/bootData';
import { type NativeBridge, resetConnectionForTests } from '../lib/ipc';

type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeNativeOptions {
  commands?: Record<string, Handler>;
  facilities?: Record<string, Handler>;
  // The early answers the window hands the page with its document (`__zelmarBootData`); none
  // when not given.
  bootData?: Record<string, unknown>;
}

export interface FakeNative {
  // Every command call in order, with its parsed arguments.
  calls: { command: string; args: Record<string, unknown> }[];
  facilityCalls: { operation: string; args: Record<string, unknown> }[];
  // Replaces or adds a command handler.
  answer(command: string, handler: Handler): void;
  answerFacility(operation: string, handler: Handler): void;
  // Sends a native event to every listener of it.
  emit(event: string, payload: unknown): void;
  // The calls of one command, arguments only.
  callsOf(command: string): Record<string, unknown>[];
  // How many calls (commands and facilities) have not had their answer delivered yet.
  pending(): number;
  // Resolves once every call made so far, and every call those answers led to, has been answered
  // and the page has done what it does with the answers (the queued promise reactions ran). A
  // test waits on this before saying that something did not happen.
  settled(): Promise<void>;
  restore(): void;
}

type Host = { qt?: unknown; QWebChannel?: unknown; __zelmarBootData?: unknown };

export function installFakeNative(options: FakeNativeOptions = {}): FakeNative {
  const commands = new Map(Object.entries(options.commands ?? {}));
  const facilities = new Map(Object.entries(options.facilities ?? {}));
  const replied: ((call: number, ok: boolean, json: string) => void)[] = [];
  const notified: ((event: string, payloadJson: string) => void)[] = [];
  const pieces = new Map<number, string>();
  const listeners = new Map<number, string>();
  let nextListener = 1;
  let unanswered = 0;

  const reply = (call: number, run: () => unknown) => {
    unanswered += 1;
    // Answers arrive later, as over the real channel.
    setTimeout(() => {
      Promise.resolve()
        .then(run)
        .then(
          (value) => replied.forEach((h) => h(call, true, JSON.stringify(value ?? null))),
          (error: unknown) => replied.forEach((h) => h(call, false, JSON.stringify(error ?? null))),
        )
        .finally(() => (unanswered -= 1));
    }, 0);
  };
  // A turn of the event loop: every promise reaction queued before it has run by then.
  const nextTurn = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

  const fake: FakeNative = {
    calls: [],
    facilityCalls: [],
    answer: (command, handler) => void commands.set(command, handler),
    answerFacility: (operation, handler) => void facilities.set(operation, handler),
    emit: (event, payload) => {
      if ([...listeners.values()].includes(event)) {
        notified.forEach((h) => h(event, JSON.stringify(payload)));
      }
    },
    callsOf: (command) => fake.calls.filter((c) => c.command === command).map((c) => c.args),
    pending: () => unanswered,
    settled: async () => {
      do await nextTurn();
      while (unanswered > 0);
      await nextTurn();
    },
    restore: () => {
      delete (globalThis as Host).qt;
      delete (globalThis as Host).QWebChannel;
      delete (globalThis as Host).__zelmarBootData;
      resetConnectionForTests();
      resetBootAnswersForTests();
    },
  };

  const bridge: NativeBridge = {
    append: (call, piece) => void pieces.set(call, (pieces.get(call) ?? '') + piece),
    invoke: (call, command, argsTail) => {
      const args = JSON.parse((pieces.get(call) ?? '') + argsTail) as Record<string, unknown>;
      pieces.delete(call);
      fake.calls.push({ command, args });
      const handler = commands.get(command);
      reply(call, () => {
        if (handler === undefined) throw `Command ${command} not found`;
        return handler(args);
      });
    },
    facility: (call, operation, argsJson) => {
      const args = JSON.parse(argsJson) as Record<string, unknown>;
      if (operation === 'event:listen') {
        const id = nextListener++;
        listeners.set(id, String(args['event']));
        reply(call, () => id);
        return;
      }
      if (operation === 'event:unlisten') {
        listeners.delete(Number(args['eventId']));
        reply(call, () => null);
        return;
      }
      fake.facilityCalls.push({ operation, args });
      const handler = facilities.get(operation);
      reply(call, () => {
        if (handler === undefined) throw `${operation} is not answered in this test`;
        return handler(args);
      });
    },
    replied: { connect: (h) => void replied.push(h) },
    notified: { connect: (h) => void notified.push(h) },
  };

  resetConnectionForTests();
  resetBootAnswersForTests();
  const host = globalThis as Host;
  if (options.bootData === undefined) delete host.__zelmarBootData;
  else host.__zelmarBootData = Object.freeze({ ...options.bootData });
  host.qt = { webChannelTransport: {} };
  host.QWebChannel = function FakeChannel(
    _transport: unknown,
    ready: (channel: { objects: Record<string, unknown> }) => void,
  ) {
    ready({ objects: { zelmar: bridge } });
  };
  return fake;
}
