// Cue keys rise strictly within a run and follow the clock across runs.

let lastKey = 0;

/** A new cue key, larger than every key handed out or reserved before in this page. */
export function nextCueKey(now: number = Date.now()): number {
  lastKey = Math.max(lastKey + 1, now * 100);
  return lastKey;
}

/**
 * Makes the keys of a loaded show unavailable to `nextCueKey`: a show saved on a machine whose clock ran
 * ahead would otherwise hold keys this run can still draw, and two cues would answer to one engine key.
 */
export function reserveCueKeys(keys: Iterable<number>): void {
  for (const key of keys) {
    if (Number.isSafeInteger(key) && key > lastKey) lastKey = key;
  }
}
