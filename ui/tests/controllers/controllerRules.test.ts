import { describe, expect, test } from "vitest";
import { checkControllers } from "../../src/controllers/checkControllers";
import { controllerActionFor, controllerChordFromEvent } from "../../src/controllers/controllerChord";
import { ControllerDebounce } from "../../src/controllers/ControllerDebounce";
import { controllerPreset } from "../../src/controllers/controllerPreset";
import { learnBinding } from "../../src/controllers/learnBinding";
import { stepInVisibleList } from "../../src/controllers/stepInVisibleList";
import { copySettings, defaultSettings, type ControllerSettings } from "../../src/native/Settings";
import { cue } from "../support/showFixtures";

const controllers = (bindings: Record<string, string[]> = {}): ControllerSettings => ({
  ...copySettings(defaultSettings).controllers,
  bindings,
});

describe("controllerChordFromEvent", () => {
  const event = (code: string, key: string, extra = {}) => ({
    code, key, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...extra,
  });
  test.each([
    [event("MediaPlayPause", "MediaPlayPause"), "MediaPlayPause"],
    [event("", "MediaNextTrack"), "MediaTrackNext"],
    [event("Unidentified", "MediaPreviousTrack"), "MediaTrackPrevious"],
    [event("", "VolumeUp"), "AudioVolumeUp"],
    [event("", "VolumeMute"), "AudioVolumeMute"],
    [event("", "Play"), "MediaPlay"],
    [event("", "Pause"), "MediaPause"],
    [event("", "MediaStop"), "MediaStop"],
    [event("PageDown", "PageDown"), "PageDown"],
    [event("KeyA", "a", { shiftKey: true }), "Shift+KeyA"],
    [event("ShiftLeft", "Shift", { shiftKey: true }), null],
    [event("KeyA", "a", { isComposing: true }), null],
  ])("%o gives %s", (keyEvent, chord) => {
    expect(controllerChordFromEvent(keyEvent, false)).toBe(chord);
  });
});

describe("controllerActionFor and the presets", () => {
  test.each([
    ["MediaPlayPause", {}, "toggle"],
    ["Space", {}, null],
    ["Space", controllerPreset("page"), "toggle"],
    ["PageDown", controllerPreset("page"), "next"],
    ["ArrowLeft", controllerPreset("arrows"), "previous"],
    ["ArrowDown", controllerPreset("vertical"), "next"],
    ["MediaPause", controllerPreset("vertical"), "pause"],
    ["AudioVolumeMute", controllerPreset("arrows"), "mute"],
    ["Mod+KeyA", { fade: ["Ctrl+KeyA"] }, "fade"],
  ])("%s under %o is %s", (chord, bindings, action) => {
    expect(controllerActionFor(chord, controllers(bindings), false)).toBe(action);
  });

  test("a preset replaces every binding, and media or any other name gives the catalog defaults", () => {
    expect(controllerPreset("media")).toEqual({});
    expect(controllerPreset("toString")).toEqual({});
    const page = controllerPreset("page");
    expect(Object.keys(page).sort()).toEqual(["next", "play", "previous", "stop", "toggle", "volumeDown", "volumeUp"]);
    for (const name of ["page", "arrows", "vertical"]) expect(checkControllers(controllers(controllerPreset(name)))).toBeNull();
  });
});

describe("ControllerDebounce", () => {
  test("one press per action inside the window, counted from the last accepted press", () => {
    const debounce = new ControllerDebounce();
    const runs = [
      // action, source, at, repeat, accepted
      ["next", "keyboard", 0, false, true],
      ["next", "system", 100, false, false],
      ["next", "keyboard", 179, false, false],
      ["next", "keyboard", 180, false, true],
      ["toggle", "keyboard", 200, false, true],
      ["next", "keyboard", 210, false, true],
      ["next", "keyboard", 500, true, false],
      ["volumeUp", "keyboard", 500, false, true],
      ["volumeUp", "keyboard", 560, true, false],
      ["volumeUp", "keyboard", 580, true, true],
      ["volumeDown", "keyboard", 581, false, true],
    ] as const;
    const seen = runs.map(([action, source, at, repeat]) => debounce.allow(action, source, at, repeat, 180));
    expect(seen).toEqual(runs.map((run) => run[4]));
  });
});

describe("learnBinding", () => {
  test.each([
    ["a key another action holds moves", "pause", "MediaPlayPause", {}, { toggle: [], pause: ["MediaPause", "MediaPlayPause"] }],
    ["a key the action has keeps its list", "toggle", "MediaPlayPause", {}, { toggle: ["MediaPlayPause"] }],
    ["Escape is learned", "stop", "Escape", {}, { stop: ["MediaStop", "Escape"] }],
    ["Ctrl as Mod finds Ctrl", "fade", "Mod+KeyA", { next: ["Ctrl+KeyA", "PageDown"] }, { next: ["PageDown"], fade: ["Mod+KeyA"] }],
  ])("%s", (_name, action, chord, bindings, expected) => {
    const result = learnBinding(controllers(bindings), action, chord, false);
    expect(result).toEqual({ ok: true, value: controllers({ ...bindings, ...expected }) });
  });

  test.each([
    ["fade", "Ctrl+", {}, "无法识别这个按键"],
    ["fade", "F1", { fade: ["F2", "F3", "F4", "F5"] }, "每项最多四个按键，请先移除一个映射"],
  ])("%s with %s fails", (action, chord, bindings, message) => {
    expect(learnBinding(controllers(bindings), action, chord, false)).toEqual({ ok: false, message });
  });

  test("a learned key can still fail the check on the other platform", () => {
    const learned = learnBinding(controllers({ next: ["Meta+KeyA"] }), "fade", "Mod+KeyA", false);
    expect(learned.ok && checkControllers(learned.value)).toBe("控制器按键冲突：同一按键不能执行多个操作");
  });
});

describe("stepInVisibleList", () => {
  const list = [cue(1), cue(2), cue(3)];
  test.each([
    [2, 1, 3],
    [2, -1, 1],
    [3, 1, null],
    [1, -1, null],
    [null, 1, 1],
    [null, -1, 3],
    [9, 1, 1],
    [9, -1, 3],
  ] as const)("from %s by %s reaches %s", (key, direction, found) => {
    expect(stepInVisibleList(list, key, direction)?.key ?? null).toBe(found);
  });

  test("an empty list has no step", () => {
    expect(stepInVisibleList([], null, 1)).toBeNull();
  });
});
