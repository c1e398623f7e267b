import type { WorkbenchState } from "../state/WorkbenchState";

/**
 * The web view's session storage: it lives as long as the program's window, so a page loaded again under
 * the running program (its process ended) finds it, and the next run of the program starts without it.
 */
export type RunStorage = Pick<Storage, "getItem" | "setItem">;

const runKey = "lumetra.run.v1";

/**
 * What the operator set during the run that a page loaded again must not lose: the played marks, the lock, and
 * the master level with the level a mute put aside (the engine keeps playing at the level last sent; null when
 * nothing is kept, so the settings' level holds).
 */
export interface KeptForTheRun {
  played: number[];
  locked: boolean;
  volume: number | null;
  remembered: number | null;
}

const percent = (value: unknown): number | null =>
  typeof value === "number" && Number.isInteger(value) && value >= 0 && value <= 100 ? value : null;

export function readKeptForTheRun(storage: RunStorage | null): KeptForTheRun {
  const none = { played: [], locked: false, volume: null, remembered: null };
  if (!storage) return none;
  try {
    const value: unknown = JSON.parse(storage.getItem(runKey) ?? "null");
    if (value === null || typeof value !== "object") return none;
    const { played, locked, volume, remembered } = value as Record<string, unknown>;
    return {
      played: Array.isArray(played) ? played.filter((key): key is number => Number.isSafeInteger(key)) : [],
      locked: locked === true,
      volume: percent(volume),
      remembered: percent(remembered),
    };
  } catch {
    return none;
  }
}

/**
 * An observer that keeps what the run set whenever any of it changes. Nothing is written before the start-up
 * has been taken over, whose initial values would replace what the take-over is to restore.
 */
export function keepForTheRun(storage: RunStorage | null) {
  return (previous: WorkbenchState, next: WorkbenchState): void => {
    if (!storage || !next.ready) return;
    const same =
      previous.ready &&
      previous.playedKeys === next.playedKeys &&
      previous.showLock === next.showLock &&
      previous.masterVolume === next.masterVolume &&
      previous.rememberedVolume === next.rememberedVolume;
    if (same) return;
    const kept = {
      played: [...next.playedKeys],
      locked: next.showLock,
      volume: next.masterVolume,
      remembered: next.rememberedVolume,
    };
    try {
      storage.setItem(runKey, JSON.stringify(kept));
    } catch {
      // A full or refused storage keeps nothing; the page goes on as it is.
    }
  };
}
