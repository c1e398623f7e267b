import { expect, test } from "vitest";
import type { TimecodeRate } from "../../src/native/Settings";
import { formatTimecode, framesPerDay, parseTimecode } from "../../src/settings/timecode";

/** Registers the whole-day round trip of one rate; one file per rate lets the four run side by side. */
export function testWholeDay(rate: TimecodeRate): void {
  test(`every frame of a day at ${rate} formats to a later text that parses back to it`, { timeout: 60000 }, () => {
    const day = framesPerDay(rate);
    let previous = "";
    for (let frames = 0; frames < day; frames += 1) {
      const text = formatTimecode(frames, rate);
      const parsed = parseTimecode(text, rate);
      if (!parsed.ok || parsed.value !== frames || !(text > previous)) {
        expect({ frames, text, parsed, previous }).toBe("a round trip in increasing order");
      }
      previous = text;
    }
    expect(previous.slice(0, 9)).toBe("23:59:59" + (rate === "F2997" ? ";" : ":"));
    expect(formatTimecode(day, rate)).toBe(formatTimecode(0, rate));
  });
}
