import type { WorkbenchState } from "../state/WorkbenchState";

/**
 * The web view's session storage: it lives as long as the program's window, so a page loaded again under
 * the running program (its process ended) finds it, and the next run of the program starts without it.
 */
export type RunStorage = Pick<Storage, "getItem" | "setItem">;

const runKey = "lumetra.run.v1";

/** What the operator set during the run that a page loaded again must not lose: the played marks and the lock. */
export interface KeptForTheRun {
  played: number[];
  locked: boolean;
}

export function readKeptForTheRun(storage: RunStorage | null): KeptForTheRun {
  const none = { played: [], locked: false };
  if (!storage) return none;
  try {
    const value: unknown = JSON.parse(storage.getItem(runKey) ?? "null");
    if (value === null || typeof value !== "object") return none;
    const { played, locked } = value as Record<string, unknown>;
    return {
      played: Array.isArray(played) ? played.filter((key): key is number => Number.isSafeInteger(key)) : [],
      locked: locked === true,
    };
  } catch {
    return none;
  }
}

/**
 * An observer that keeps the played marks and the show lock whenever either changes. Nothing is written before
 * the start-up has been taken over, whose initial values would replace what the take-over is to restore.
 */
export function keepForTheRun(storage: RunStorage | null) {
  return (previous: WorkbenchState, next: WorkbenchState): void => {
    if (!storage || !next.ready) return;
    const same = previous.ready && previous.playedKeys === next.playedKeys && previous.showLock === next.showLock;
    if (same) return;
    try {
      storage.setItem(runKey, JSON.stringify({ played: [...next.playedKeys], locked: next.showLock }));
    } catch {
      // A full or refused storage keeps nothing; the page goes on as it is.
    }
  };
}
