import { describe, expect, test } from "vitest";
import { formatClock, nextInGroup, prepareShowForSave, splitCue } from "../../src/show/showEdits";
import type { ShowDocument } from "../../src/show/ShowDocument";
import { asset, cue } from "../support/showFixtures";

describe("splitCue", () => {
  const source = cue(5, {
    name: "Overture",
    note: "house lights",
    followNext: true,
    colorMode: "custom",
    color: "#123456",
    region: { start: 1000, end: 9000, fadeIn: 3000, fadeOut: 2500 },
  });

  test.each([
    ["at IN", 1000],
    ["at OUT", 9000],
    ["before IN", 10],
    ["after OUT", 9001],
    ["at a fraction", 4000.5],
    ["at NaN", Number.NaN],
  ])("fails %s", (_, frame) => {
    expect(splitCue(source, frame)).toEqual({ ok: false, message: "分割点必须位于 IN 与 OUT 之间" });
  });

  test.each([
    // frame, region A, region B
    [5000, { start: 1000, end: 5000, fadeIn: 3000, fadeOut: 0 }, { start: 5000, end: 9000, fadeIn: 0, fadeOut: 2500 }],
    [1001, { start: 1000, end: 1001, fadeIn: 1, fadeOut: 0 }, { start: 1001, end: 9000, fadeIn: 0, fadeOut: 2500 }],
    [8000, { start: 1000, end: 8000, fadeIn: 3000, fadeOut: 0 }, { start: 8000, end: 9000, fadeIn: 0, fadeOut: 1000 }],
  ])("at %d cuts the region and shortens the fades", (frame, regionA, regionB) => {
    const result = splitCue(source, frame);
    if (!result.ok) throw new Error(result.message);
    const [partA, partB] = result.value;
    expect(partA.region).toEqual(regionA);
    expect(partB.region).toEqual(regionB);
  });

  test("gives both parts new keys, A's the smaller, and copies everything else", () => {
    const result = splitCue(source, 5000);
    if (!result.ok) throw new Error(result.message);
    const [partA, partB] = result.value;
    expect(partA.key).toBeLessThan(partB.key);
    expect(partA.key).not.toBe(source.key);
    expect([partA.name, partB.name]).toEqual(["Overture / A", "Overture / B"]);
    for (const part of [partA, partB]) {
      const { key: _key, name: _name, region: _region, ...rest } = part;
      const { key: _sourceKey, name: _sourceName, region: _sourceRegion, ...sourceRest } = source;
      expect(rest).toEqual(sourceRest);
    }
    expect(source.region).toEqual({ start: 1000, end: 9000, fadeIn: 3000, fadeOut: 2500 });
  });
});

describe("formatClock", () => {
  test.each<[number, number, boolean, string]>([
    [72000, 48000, true, "00:01.500"],
    [48000 * 3600, 48000, true, "60:00.000"],
    [48000 * 60 * 100 + 48000 * 5, 48000, true, "100:05.000"],
    [-100, 48000, true, "00:00.000"],
    [3, 0, true, "00:03.000"],
    [44099, 44100, true, "00:00.999"],
    [72000, 48000, false, "00:01"],
    [48000 * 61.25, 48000, false, "01:01"],
  ])("%d frames at %d Hz (ms %s) -> %s", (frames, rate, withMilliseconds, text) => {
    expect(formatClock(frames, rate, withMilliseconds)).toBe(text);
  });
});

describe("prepareShowForSave", () => {
  function show(cues: ShowDocument["cues"], queue?: number[]): ShowDocument {
    return { version: 1, name: "Show", ...(queue ? { queue } : {}), groups: ["主节目 / MAIN"], cues };
  }

  test("drops route-test tones and their queue entries", () => {
    const tones = [cue(1, { asset: asset({ path: null }) }), cue(2, { asset: asset({ path: "" }) })];
    const result = prepareShowForSave(show(tones, [1, 2, 1]));
    expect(result).toEqual({ ok: true, value: show([], []) });
  });

  test("empties the peaks, cuts decode warnings to 512 and keeps the member order", () => {
    const long = cue(3, { asset: asset({ peaks: [[0.5, 0.4]], decodeWarning: "w".repeat(900) }) });
    const plain = cue(4);
    const result = prepareShowForSave({ groups: ["主节目 / MAIN"], cues: [long, plain], version: 1, queue: [4, 3] });
    if (!result.ok) throw new Error(result.message);
    expect(Object.keys(result.value)).toEqual(["version", "queue", "groups", "cues"]);
    expect(result.value.cues[0]!.asset.peaks).toEqual([]);
    expect(result.value.cues[0]!.asset.decodeWarning).toBe("w".repeat(512));
    expect("decodeWarning" in result.value.cues[1]!.asset).toBe(false);
    expect(long.asset.peaks).toEqual([[0.5, 0.4]]);
  });

  test.each([
    ["ends just before the cut", 510, 512],
    ["would be split by the cut", 511, 511],
    ["starts at the cut", 512, 512],
  ])("a character outside the BMP in a decode warning that %s stays whole", (_, at, kept) => {
    const warning = "w".repeat(at) + "\u{1F3AC}" + "w".repeat(100);
    const result = prepareShowForSave({ groups: ["主节目 / MAIN"], cues: [cue(3, { asset: asset({ decodeWarning: warning }) })], version: 1 });
    if (!result.ok) throw new Error(result.message);
    const written = result.value.cues[0]!.asset.decodeWarning!;
    expect(written).toBe(warning.slice(0, kept));
    expect(encodeURIComponent(written)).toBeTruthy(); // throws on half a pair
  });

  test("a decode warning stored already cut through a pair (an earlier version cut it so) loses the half", () => {
    const stored = ("w".repeat(511) + "\u{1F3AC}").slice(0, 512);
    const result = prepareShowForSave({ groups: ["主节目 / MAIN"], cues: [cue(3, { asset: asset({ decodeWarning: stored }) })], version: 1 });
    if (!result.ok) throw new Error(result.message);
    expect(result.value.cues[0]!.asset.decodeWarning).toBe("w".repeat(511));
  });

  test("fails when the result is no valid show", () => {
    const outside = cue(5, { group: "nowhere" });
    expect(prepareShowForSave(show([outside]))).toEqual({
      ok: false,
      message: "演出数据超出保存范围或引用无效，原保存内容保持不变",
    });
  });
});

describe("nextInGroup", () => {
  const cues = [cue(1), cue(2, { group: "返场 / ENCORE" }), cue(3), cue(4, { group: "返场 / ENCORE" })];
  test.each([
    [1, 3],
    [2, 4],
    [3, null],
    [4, null],
  ])("after cue %d comes %s", (key, expected) => {
    expect(nextInGroup(cues, cues.find((item) => item.key === key)!)?.key ?? null).toBe(expected);
  });

  test("gives none for a cue that is not in the list", () => {
    expect(nextInGroup(cues, cue(99))).toBeNull();
  });
});
