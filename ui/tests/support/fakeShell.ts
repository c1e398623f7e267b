import type { ShellBridge, ShellEvent } from "../../src/native/shellBridge";

export interface Call {
  command: string;
  args: Record<string, unknown>;
}

export type Handler = (args: Record<string, unknown>) => unknown;

/** A reply the test settles by hand. */
export interface Deferred<T = unknown> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(failure: unknown): void;
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (failure: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

/** A native failure as the shell delivers it: the error text itself. */
export function nativeFailure(text: string): Promise<never> {
  return Promise.reject(text);
}

/**
 * The shell's facade as the page sees it, answering from per-command handlers. Arguments are recorded after
 * a JSON round trip, as the real facade sends them; unknown commands get the shell's refusal.
 */
export function createFakeShell(handlers: Record<string, Handler> = {}) {
  const calls: Call[] = [];
  const callbacks = new Map<number, (event: ShellEvent) => void>();
  let nextHandler = 1;
  const bridge: ShellBridge = {
    invoke(command, args = {}) {
      calls.push({ command, args: JSON.parse(JSON.stringify(args)) as Record<string, unknown> });
      const handler = handlers[command];
      if (!handler) return Promise.reject(`Command ${command} not allowed by ACL`);
      try {
        return Promise.resolve(handler(args as Record<string, unknown>));
      } catch (failure) {
        return Promise.reject(failure);
      }
    },
    callback(callback) {
      const id = nextHandler++;
      callbacks.set(id, callback);
      return id;
    },
    forget(handler) {
      callbacks.delete(handler);
    },
  };
  return {
    bridge,
    calls,
    handlers,
    callbacks,
    /** The commands sent so far, in order. */
    commands: () => calls.map((call) => call.command),
    /** The calls of one command. */
    callsOf: (command: string) => calls.filter((call) => call.command === command),
    clear: () => calls.splice(0),
  };
}

/**
 * Local storage in memory; `values` shows what is stored, `writes` every write in order. With a `quota` (in
 * characters of keys and values together), a write that would pass it throws as a full web view storage does.
 */
export function memoryStorage(entries: Record<string, string> = {}, quota = Infinity) {
  const values = new Map(Object.entries(entries));
  const writes: Array<[string, string | null]> = [];
  const size = () => [...values].reduce((sum, [key, value]) => sum + key.length + value.length, 0);
  return {
    values,
    writes,
    getItem: (key: string) => values.get(key) ?? null,
    setItem(key: string, value: string) {
      const after = size() - (values.has(key) ? key.length + values.get(key)!.length : 0) + key.length + value.length;
      if (after > quota) throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
      writes.push([key, value]);
      values.set(key, value);
    },
    removeItem(key: string) {
      writes.push([key, null]);
      values.delete(key);
    },
  };
}

/**
 * A shell whose event subscriptions work as the real shell's do, with `emit` to deliver an event to the
 * callbacks subscribed to it. `commands` leaves the subscription calls out.
 */
export function createEventShell(handlers: Record<string, Handler> = {}) {
  const shell = createFakeShell(handlers);
  const listeners = new Map<string, Array<{ eventId: number; handler: number }>>();
  let nextEvent = 1;
  handlers["plugin:event|listen"] ??= (args) => {
    const eventId = nextEvent++;
    listeners.set(String(args.event), [...(listeners.get(String(args.event)) ?? []), { eventId, handler: Number(args.handler) }]);
    return eventId;
  };
  handlers["plugin:event|unlisten"] ??= (args) => {
    const list = listeners.get(String(args.event)) ?? [];
    listeners.set(String(args.event), list.filter((entry) => entry.eventId !== args.eventId));
    return null;
  };
  return {
    ...shell,
    commands: () => shell.commands().filter((command) => !command.startsWith("plugin:event|")),
    emit(event: string, payload: unknown) {
      for (const { eventId, handler } of listeners.get(event) ?? []) {
        shell.callbacks.get(handler)?.({ event, id: eventId, payload });
      }
    },
  };
}
