import { describe, expect, test } from "vitest";
import { nextCueKey, reserveCueKeys } from "../../src/show/cueKeys";

describe("nextCueKey", () => {
  test("follows the clock and rises by one within the same millisecond", () => {
    const now = 1_900_000_000_000;
    const first = nextCueKey(now);
    expect(first).toBe(now * 100);
    expect(nextCueKey(now)).toBe(first + 1);
    expect(nextCueKey(now - 5000)).toBe(first + 2);
    expect(nextCueKey(now + 1)).toBe((now + 1) * 100);
  });

  test("never hands out a key a loaded show already holds", () => {
    const now = 1_900_000_100_000;
    const loadedKeys = [now * 100 + 7, now * 100 + 3, 42];
    reserveCueKeys(loadedKeys);
    const drawn = [nextCueKey(now), nextCueKey(now), nextCueKey(now)];
    expect(drawn).toEqual([now * 100 + 8, now * 100 + 9, now * 100 + 10]);
    for (const key of drawn) expect(loadedKeys).not.toContain(key);
  });

  test("ignores smaller or unusable keys when reserving", () => {
    const before = nextCueKey(0);
    reserveCueKeys([1, Number.NaN, 2 ** 60]);
    expect(nextCueKey(0)).toBe(before + 1);
  });
});

// These move the page's counter to the top of the range, so they run after the tests above.
describe("keys of a show near the largest safe integer", () => {
  test("new keys stay safe and unique, and never repeat a loaded key", () => {
    const top = Number.MAX_SAFE_INTEGER;
    const loadedKeys = [top, top - 1, top - 2, 1_900_000_200_000 * 100];
    reserveCueKeys(loadedKeys);
    const drawn = Array.from({ length: 2000 }, () => nextCueKey(1_900_000_200_000));
    expect(drawn.every((key) => Number.isSafeInteger(key))).toBe(true);
    expect(new Set(drawn).size).toBe(drawn.length);
    for (const key of loadedKeys) expect(drawn).not.toContain(key);
    expect(drawn[0]).toBe(1_900_000_200_000 * 100 + 1);
  });

  test("a reserved key above the counter's ceiling is skipped when the clock reaches it", () => {
    const reserved = 9_007_199_254_740_900;
    reserveCueKeys([reserved, reserved + 1]);
    expect(nextCueKey(reserved / 100)).toBe(reserved + 2);
    expect(nextCueKey(reserved / 100)).toBe(reserved + 3);
  });
});
