import { describe, expect, test } from "vitest";
import { audioExtensions, isVideoPath, videoExtensions } from "../../src/native/extensions";

describe("isVideoPath", () => {
  test.each([
    ["/shows/clips/show.MOV", true],
    ["C:\\media\\intro.mkv", true],
    ["/media/final.webm", true],
    ["/media/track.mp3", false],
    ["/media/clips.mov/readme", false],
    ["C:\\media\\clips.mov\\readme", false],
    ["movie", false],
    ["/media/trailing.", false],
  ])("%s -> %s", (path, expected) => {
    expect(isVideoPath(path)).toBe(expected);
  });

  test("every video extension can also be picked in the import dialog", () => {
    expect(audioExtensions).toHaveLength(34);
    for (const extension of videoExtensions) expect(audioExtensions).toContain(extension);
  });
});
