import { describe, expect, test } from "vitest";
import { wavePaths } from "../../src/waveform/wavePaths";
import { scrollView, viewFraction, wholeView, zoomView } from "../../src/waveform/waveView";

describe("wavePaths", () => {
  test.each<[string, Array<[number | null, number | null]>, [string, string]]>([
    ["one pair draws one line at x 0 in each lane", [[0.5, 0.25]], ["M0.0,29.0v28.0", "M0.0,101.0v14.0"]],
    ["a value above 1 fills the lane; negative and non-finite draw nothing", [[2, -1], [null, Number.NaN]], ["M0.0,15.0v56.0M1000.0,43.0v0.0", "M0.0,108.0v0.0M1000.0,108.0v0.0"]],
    ["three pairs stand at 0, 500 and 1000", [[0.1, 0.1], [0.1, 0.1], [0.1, 0.1]], ["M0.0,40.2v5.6M500.0,40.2v5.6M1000.0,40.2v5.6", "M0.0,105.2v5.6M500.0,105.2v5.6M1000.0,105.2v5.6"]],
  ])("%s", (_, peaks, expected) => {
    expect(wavePaths(peaks)).toEqual(expected);
  });

  test("the paths are built once per peaks list", () => {
    const peaks: Array<[number, number]> = [[0.3, 0.3]];
    expect(wavePaths(peaks)).toBe(wavePaths(peaks));
  });
});

describe("the zoomed view window", () => {
  test("zooming keeps the source point under the pointer, up to the window's limits", () => {
    const zoomed = zoomView(wholeView, 480000, 4, 0.3);
    expect(zoomed.span).toBe(0.25);
    expect(viewFraction(zoomed, 0.3)).toBeCloseTo(0.3, 12);
    const again = zoomView(zoomed, 480000, 2, 0.9);
    expect(viewFraction(again, 0.9)).toBeCloseTo(viewFraction(zoomed, 0.9), 12);
    // Near the start the window cannot leave the source: it is held at 0.
    expect(zoomView(wholeView, 480000, 4, 0).start).toBe(0);
    expect(zoomView(zoomed, 480000, 1 / 8, 0.5)).toEqual(wholeView);
    // A hundred frames is the narrowest window; the whole source is the widest.
    expect(zoomView(wholeView, 480000, 1e9, 0.5).span).toBeCloseTo(100 / 480000, 15);
    expect(zoomView(wholeView, 480000, 0.5, 0.5)).toBe(wholeView);
  });

  test("scrolling moves by the window's width and stops at both ends", () => {
    const zoomed = { start: 0.5, span: 0.25 };
    expect(scrollView(zoomed, 0.1)).toEqual({ start: 0.525, span: 0.25 });
    expect(scrollView(zoomed, 10)).toEqual({ start: 0.75, span: 0.25 });
    expect(scrollView({ start: 0, span: 0.25 }, -0.1)).toEqual({ start: 0, span: 0.25 });
  });
});
