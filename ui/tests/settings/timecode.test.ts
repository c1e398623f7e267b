import { describe, expect, test } from "vitest";
import type { TimecodeRate } from "../../src/native/Settings";
import { formatTimecode, framesPerDay, nominalFrameRate, parseTimecode } from "../../src/settings/timecode";

const rates: TimecodeRate[] = ["F24", "F25", "F2997", "F30"];

describe("timecode addresses", () => {
  test.each<[number, string, string]>([
    [90000, "F25", "01:00:00:00"],
    [1799, "F2997", "00:00:59;29"],
    [1800, "F2997", "00:01:00;02"],
    [17982, "F2997", "00:10:00;00"],
    [107892, "F2997", "01:00:00;00"],
    [2589407, "F2997", "23:59:59;29"],
    [2073600, "F24", "00:00:00:00"],
    [-5, "F30", "00:00:00:00"],
    [25.9, "F25", "00:00:01:00"],
    [2160000 + 26, "F25", "00:00:01:01"],
    [31, "unknown", "00:00:01:01"],
  ])("%d frames at %s -> %s", (frames, rate, text) => {
    expect(formatTimecode(frames, rate)).toBe(text);
  });

  test.each<[string, string, number | string]>([
    ["00:10:00;00", "F2997", 17982],
    ["00:00:00;00", "F25", 0],
    ["01:00:00:00", "F25", 90000],
    ["00:01:00;02", "F2997", 1800],
    ["00:01:00:02", "F2997", 1800],
    ["23:59:59:23", "F24", 2073599],
    ["00:01:00;00", "F2997", "时码超出范围或落在掉帧跳过的编号"],
    ["00:01:00;01", "F2997", "时码超出范围或落在掉帧跳过的编号"],
    ["24:00:00:00", "F25", "时码超出范围或落在掉帧跳过的编号"],
    ["00:60:00:00", "F25", "时码超出范围或落在掉帧跳过的编号"],
    ["00:00:60:00", "F25", "时码超出范围或落在掉帧跳过的编号"],
    ["00:00:00:25", "F25", "时码超出范围或落在掉帧跳过的编号"],
    ["00:00:00:24", "F24", "时码超出范围或落在掉帧跳过的编号"],
    ["0:00:00:00", "F25", "时码格式为 HH:MM:SS:FF"],
    ["00:00:00.00", "F25", "时码格式为 HH:MM:SS:FF"],
    ["00:00:00:00 ", "F25", "时码格式为 HH:MM:SS:FF"],
    ["", "F25", "时码格式为 HH:MM:SS:FF"],
  ])("%s at %s -> %s", (text, rate, expected) => {
    const parsed = parseTimecode(text, rate);
    expect(parsed).toEqual(typeof expected === "number" ? { ok: true, value: expected } : { ok: false, message: expected });
  });

  test("rate constants", () => {
    expect(rates.map(nominalFrameRate)).toEqual([24, 25, 30, 30]);
    expect(rates.map(framesPerDay)).toEqual([2073600, 2160000, 2589408, 2592000]);
  });
});
