// The one place that knows how the desktop shell exposes itself to the page.

/** What the shell installs on the page's global object before any page script runs. */
export interface ShellBridge {
  /** Invokes a named command; resolves with its JSON reply, rejects with its error text. */
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  /** Registers an event callback and returns the id the shell delivers events under. */
  registerCallback(callback: (payload: unknown) => void): number;
  /** Forgets a callback registered before. */
  unregisterCallback(id: number): void;
}

declare global {
  interface Window {
    __LUMETRA_SHELL__?: ShellBridge;
  }
}

/** The shell's bridge, or null when the page runs in a plain browser. */
export function findShellBridge(): ShellBridge | null {
  return typeof window !== "undefined" && window.__LUMETRA_SHELL__ ? window.__LUMETRA_SHELL__ : null;
}
