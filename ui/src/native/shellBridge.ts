// The one place that knows how the desktop shell exposes itself to the page (app/src/shell/README.md).

/** An event as the shell hands it to a registered callback. */
export interface ShellEvent {
  event: string;
  id: number;
  payload: unknown;
}

/** The facade the shell installs on the page's global object before any page script runs. */
export interface ShellBridge {
  /** Invokes a named command; resolves with its parsed reply, rejects with its error text. */
  invoke(command: string, args?: object): Promise<unknown>;
  /** Keeps a callback in the shell's registry and returns its handler id. */
  callback(callback: (event: ShellEvent) => void): number;
  /** Removes a callback from the registry. */
  forget(handler: number): void;
}

declare global {
  interface Window {
    __LUMETRA__?: ShellBridge;
  }
}

/** The shell's facade, or null when the page runs in a plain browser (an interface preview). */
export function findShellBridge(): ShellBridge | null {
  if (typeof window === "undefined") return null;
  return typeof window.__LUMETRA__ === "object" && window.__LUMETRA__ !== null ? window.__LUMETRA__ : null;
}

/** True when the page was served by the desktop shell itself, under the shell's own scheme. */
export function servedByShell(): boolean {
  return typeof location !== "undefined" && location.protocol === "lumetra:";
}
