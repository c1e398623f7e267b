import { describe, expect, test } from "vitest";
import { clampRegion, fullRegion, isFullRegion, moveRegionEdge, type RegionEdge } from "../../src/show/region";

const frames = 48000;
const faded = { start: 0, end: 48000, fadeIn: 10000, fadeOut: 10000 };
const inner = { start: 12000, end: 36000, fadeIn: 2000, fadeOut: 3000 };

describe("moveRegionEdge", () => {
  test.each<[string, typeof faded, RegionEdge, number, typeof faded]>([
    // what, region, edge, frame, result
    ["OUT to a fraction rounds and cuts both fades", faded, "end", 5000.4, { start: 0, end: 5000, fadeIn: 5000, fadeOut: 5000 }],
    ["OUT at a half goes up", inner, "end", 20000.5, { ...inner, end: 20001 }],
    ["OUT past the source stops at its end", inner, "end", 90000, { ...inner, end: 48000 }],
    ["OUT before IN stops one frame after IN", inner, "end", 100, { start: 12000, end: 12001, fadeIn: 1, fadeOut: 1 }],
    ["IN before the source stops at 0", inner, "start", -500, { ...inner, start: 0 }],
    ["IN past OUT stops one frame before OUT", inner, "start", 47000, { start: 35999, end: 36000, fadeIn: 1, fadeOut: 1 }],
    ["IN at -2.5 goes up to -2, then to 0", inner, "start", -2.5, { ...inner, start: 0 }],
    ["IN inside keeps fades that still fit", inner, "start", 30000, { ...inner, start: 30000 }],
    ["IN leaving 4000 frames cuts only the longer fade", inner, "start", 32000, { start: 32000, end: 36000, fadeIn: 2000, fadeOut: 3000 }],
    ["IN leaving 2500 frames cuts the fade-out", inner, "start", 33500, { start: 33500, end: 36000, fadeIn: 2000, fadeOut: 2500 }],
  ])("%s", (_, region, edge, frame, expected) => {
    expect(moveRegionEdge(region, frames, edge, frame)).toEqual(expected);
  });

  test.each<[string, number, RegionEdge, number]>([
    ["an unchanged IN", frames, "start", 12000],
    ["an IN that rounds to itself", frames, "start", 12000.3],
    ["IN dragged left of a region already at 0", frames, "start", -100],
    ["a frame that is not a number", frames, "end", Number.NaN],
    ["an infinite frame", frames, "end", Number.POSITIVE_INFINITY],
    ["a source without length", 0, "end", 100],
    ["a fractional source length", 47999.5, "end", 100],
  ])("gives the very same record for %s", (_, sourceFrames, edge, frame) => {
    const region = edge === "start" && frame < 0 ? { ...inner, start: 0 } : inner;
    expect(moveRegionEdge(region, sourceFrames, edge, frame)).toBe(region);
  });
});

describe("clampRegion and the whole source", () => {
  test("an unchanged region that fits is the same record; a changed one is a new record with fitted fades", () => {
    expect(clampRegion(inner, 12000, 36000)).toBe(inner);
    const longFade = { start: 0, end: 100, fadeIn: 100, fadeOut: 0 };
    expect(clampRegion(longFade, 0, 100)).toBe(longFade);
    expect(clampRegion({ ...longFade, fadeIn: 150 }, 0, 100)).toEqual(longFade);
  });

  test("fullRegion spans the source and keeps the fades; isFullRegion asks only IN and OUT", () => {
    expect(fullRegion(inner, frames)).toEqual({ ...inner, start: 0, end: frames });
    expect(fullRegion(faded, frames)).toBe(faded);
    expect(isFullRegion(faded, frames)).toBe(true);
    expect(isFullRegion({ ...faded, end: frames - 1 }, frames)).toBe(false);
    expect(isFullRegion({ ...faded, start: 1 }, frames)).toBe(false);
  });
});
