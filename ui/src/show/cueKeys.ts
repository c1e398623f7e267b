// Cue keys rise strictly within a run and follow the clock across runs.

/**
 * Loaded keys up to here move the counter past them; larger ones are only skipped, so that a show holding a
 * key near the largest safe integer cannot push new keys out of the safe range (where neighbouring whole
 * numbers collapse into one and new cues would share a key). The gap leaves room for 2^32 new keys.
 */
const counterCeiling = Number.MAX_SAFE_INTEGER - 2 ** 32;

let lastKey = 0;
const skipped = new Set<number>();

/** A new cue key, larger than every key handed out before in this page and never a reserved key. */
export function nextCueKey(now: number = Date.now()): number {
  let key = Math.max(lastKey + 1, now * 100);
  while (skipped.has(key)) key += 1;
  lastKey = key;
  return key;
}

/**
 * Makes the keys of a loaded show unavailable to `nextCueKey`: a show saved on a machine whose clock ran
 * ahead would otherwise hold keys this run can still draw, and two cues would answer to one engine key.
 */
export function reserveCueKeys(keys: Iterable<number>): void {
  for (const key of keys) {
    if (!Number.isSafeInteger(key) || key <= lastKey) continue;
    if (key <= counterCeiling) lastKey = key;
    else skipped.add(key);
  }
}
