import { describe, expect, test } from "vitest";
import { cueCardColors } from "../../src/cards/cueCardColors";
import { cueCardState } from "../../src/cards/cueCardState";
import { miniWavePath } from "../../src/cards/miniWavePath";
import { nextSelection, rectsOverlap } from "../../src/cards/selection";
import { cueColor, effectivePalette, isAutoColor } from "../../src/show/palettes";
import { cue } from "../support/showFixtures";
import { outputStatus } from "../support/workbenchRig";

describe("cueCardColors", () => {
  test.each([
    ["#ff426d", "rgb(177,51,86)", "rgb(82,33,57)"],
    // Nine subtractions leave w at 0.49999999999999989, which rounds the red channel down to 126.
    ["#f2d82c", "rgb(126,118,40)", "rgb(61,62,38)"],
    ["#ffffff", "rgb(109,114,124)", "rgb(53,60,74)"],
    // Black passes at once and keeps w 0.68.
    ["#000000", "rgb(4,6,12)", "rgb(8,14,25)"],
  ])("%s gives the gradient %s to %s", (colour, start, end) => {
    expect(cueCardColors(colour)).toEqual({
      "--cue-color": colour,
      "--cue-start": start,
      "--cue-end": end,
      "--cue-glow": `rgba(${[1, 3, 5].map((at) => parseInt(colour.slice(at, at + 2), 16)).join(",")},.48)`,
    });
  });
});

describe("miniWavePath", () => {
  const pairs = (values: Array<number | null>) => values.map((value) => [value, 0] as [number | null, number]);

  test("1000 pairs draw 56 bars from every 17th pair", () => {
    const peaks = Array.from({ length: 1000 }, (_, index) => [index / 10000, 0] as [number, number]);
    const bars = miniWavePath(peaks).match(/M[^M]+/g)!;
    expect(bars).toHaveLength(56);
    // Bar 55 reads pair 935: 0.0935 × 180 = 16.83.
    expect(bars[55]).toBe(`M${(55.5 * 2).toFixed(2)},${(18 - 16.83 / 2).toFixed(2)}v16.83`);
  });

  test("three pairs draw three bars; missing, zero and NaN values draw the shortest bar, 0.5 the tallest", () => {
    expect(miniWavePath(pairs([0, Number.NaN, 0.5]))).toBe("M18.67,17.00v2.00M56.00,17.00v2.00M93.33,2.00v32.00");
    expect(miniWavePath(pairs([null]))).toBe("M56.00,17.00v2.00");
    expect(miniWavePath([])).toBe("");
  });

  test("is computed once per peaks list", () => {
    const peaks = pairs([0.1]);
    const first = miniWavePath(peaks);
    expect(first).toBe("M56.00,9.00v18.00");
    // The list is the cache key: a later change to the same list is not seen.
    peaks[0]![0] = 0.01;
    expect(miniWavePath(peaks)).toBe(first);
    expect(miniWavePath(pairs([0.01]))).toBe("M56.00,17.00v2.00");
  });
});

describe("cueCardState", () => {
  const region = { start: 1000, end: 9000, fadeIn: 0, fadeOut: 0 };
  const loaded = cue(5, { region });
  test.each([
    ["playing", outputStatus({ cueId: 5, frame: 1000, playing: true }), false, "playing"],
    ["paused inside", outputStatus({ cueId: 5, frame: 4000 }), true, "paused"],
    ["at IN, never played", outputStatus({ cueId: 5, frame: 1000 }), false, "loaded"],
    ["at IN, played", outputStatus({ cueId: 5, frame: 1000 }), true, "played"],
    ["at OUT, played", outputStatus({ cueId: 5, frame: 9000 }), true, "played"],
    ["another cue loaded", outputStatus({ cueId: 6, frame: 4000, playing: true }), false, "ready"],
    ["no engine", null, true, "played"],
  ] as const)("%s", (_, audio, played, expected) => {
    expect(cueCardState(loaded, audio, played)).toBe(expected);
  });
});

describe("nextSelection", () => {
  const visible = [1, 2, 3, 4, 5];
  test.each([
    ["a plain click selects only the card", 3, [1, 2], 1, false, false, [3]],
    ["Ctrl adds a card", 3, [1], 1, true, false, [1, 3]],
    ["Ctrl removes a selected card", 1, [1, 3], 1, true, false, [3]],
    ["Shift selects the range from the anchor", 4, [2], 2, false, true, [2, 3, 4]],
    ["Shift backwards", 1, [4], 4, false, true, [1, 2, 3, 4]],
    ["Ctrl+Shift appends the range, keeping keys in place", 4, [5, 3], 2, true, true, [5, 3, 2, 4]],
    ["Shift without an anchor acts as a plain click", 4, [2], null, false, true, [4]],
    ["a hidden anchor is no anchor", 4, [2], 9, false, true, [4]],
    ["a key that is not visible keeps the selection", 9, [2, 3], 2, false, false, [2, 3]],
  ] as const)("%s", (_, key, selection, anchor, additive, range, expected) => {
    expect(nextSelection(visible, key, selection, anchor, additive, range)).toEqual(expected);
  });

  test("rectangles that only touch do not overlap", () => {
    const a = { left: 0, top: 0, right: 10, bottom: 10 };
    expect(rectsOverlap(a, { left: 10, top: 0, right: 20, bottom: 10 })).toBe(false);
    expect(rectsOverlap(a, { left: 9, top: 9, right: 20, bottom: 20 })).toBe(true);
  });
});

describe("cue colours", () => {
  test("automatic cues follow the palette by position; custom ones keep their colour", () => {
    const palette = ["#111111", "#222222"];
    expect(cueColor(cue(1, { colorMode: "auto" }), 3, palette)).toBe("#222222");
    expect(cueColor(cue(1, { colorMode: "custom", color: "#abcdef" }), 3, palette)).toBe("#abcdef");
    expect(cueColor(cue(1, { colorMode: "auto" }), -4, palette)).toBe("#111111");
    // A legacy automatic colour without a mode still follows the palette.
    const legacy = { ...cue(1), color: "#96DFB1" };
    delete legacy.colorMode;
    expect(isAutoColor(legacy)).toBe(true);
    expect(effectivePalette(["#A99BFF", "#69d6c3", "#f3b664", "#76b9f0", "#ed92b4"])[0]).toBe("#ff426d");
    expect(effectivePalette([])).toHaveLength(12);
  });
});
