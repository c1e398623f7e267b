import { describe, expect, test } from "vitest";
import { showNameFromFile } from "../../src/show/showName";

describe("showNameFromFile", () => {
  const pair = "🎵"; // one character, two UTF-16 code units
  test.each<[string, string, string, boolean]>([
    ["a short name", "/shows/巡演.lumetra", "巡演.lumetra", false],
    ["exactly 80 units", `/shows/${"a".repeat(72)}.lumetra`, `${"a".repeat(72)}.lumetra`, false],
    ["a 200-character name", `C:\\shows\\${"b".repeat(192)}.lumetra`, "b".repeat(80), true],
    ["a pair across the limit", `/s/${"c".repeat(79)}${pair}d.lumetra`, "c".repeat(79), true],
    ["a pair just inside", `/s/${"c".repeat(78)}${pair}d.lumetra`, `${"c".repeat(78)}${pair}`, true],
  ])("%s", (_, path, name, cut) => {
    expect(showNameFromFile(path)).toEqual({ name, cut });
  });
});
