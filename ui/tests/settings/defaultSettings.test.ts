import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { describe, expect, test } from "vitest";
import { copySettings, defaultSettings } from "../../src/native/Settings";

const goldenPath = path.resolve(import.meta.dirname, "../fixtures/default-settings.json");

describe("defaultSettings", () => {
  test.skipIf(!existsSync(goldenPath))("equals the native defaults, field order included", () => {
    const golden = readFileSync(goldenPath, "utf8");
    expect(defaultSettings).toEqual(JSON.parse(golden));
    expect(JSON.stringify(defaultSettings)).toBe(JSON.stringify(JSON.parse(golden)));
  });

  test("copies share no list or map with the original", () => {
    const copy = copySettings(defaultSettings);
    copy.ui.palette.push("#000000");
    copy.controllers.bindings.fade = ["KeyF"];
    copy.shortcuts.rename = "F9";
    expect(defaultSettings.ui.palette).toHaveLength(12);
    expect(defaultSettings.controllers.bindings).toEqual({});
    expect(defaultSettings.shortcuts).toEqual({});
  });
});
