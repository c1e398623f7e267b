import { describe, expect, test } from "vitest";
import { chordFromEvent } from "../../src/keys/chordFromEvent";
import { shortcutActionFor } from "../../src/shortcuts/shortcutAction";
import { chordLabel } from "../../src/keys/chordLabel";
import { effectiveShortcuts } from "../../src/shortcuts/shortcutMap";
import { copySettings, defaultSettings } from "../../src/native/Settings";

const press = (code: string, mods: string = "") => ({
  code,
  ctrlKey: mods.includes("c"),
  metaKey: mods.includes("m"),
  altKey: mods.includes("a"),
  shiftKey: mods.includes("s"),
});

describe("chordFromEvent", () => {
  test.each([
    // code, modifiers (c ctrl, m meta, a alt, s shift), mac, text
    ["KeyS", "cs", false, "Mod+Shift+KeyS"],
    ["KeyL", "m", false, "Meta+KeyL"],
    ["KeyL", "m", true, "Mod+KeyL"],
    ["KeyA", "cma", true, "Mod+Ctrl+Alt+KeyA"],
    ["KeyA", "cmas", false, "Mod+Meta+Alt+Shift+KeyA"],
    ["Space", "", false, "Space"],
    ["MediaPlayPause", "", false, "MediaPlayPause"],
    ["ShiftLeft", "s", false, null],
    ["ControlLeft", "c", false, null],
    ["Lang1", "", false, null],
    ["keya", "", false, null],
  ])("%s with [%s] on mac=%s gives %s", (code, mods, mac, text) => {
    expect(chordFromEvent(press(code, mods), mac)).toBe(text);
  });
});

describe("shortcutActionFor", () => {
  const settings = copySettings(defaultSettings);
  test.each([
    [press("Space"), false, "play"],
    [press("KeyS", "c"), false, "saveShow"],
    [press("KeyS", "m"), false, null],
    [press("KeyS", "m"), true, "saveShow"],
    [press("KeyS", "cs"), false, "saveAs"],
    [press("KeyS"), false, "stop"],
    [press("F1"), false, "show"],
    [press("KeyC", "c"), false, null],
    [press("KeyQ"), false, null],
  ])("%o on mac=%s is %s", (event, mac, action) => {
    expect(shortcutActionFor(event, effectiveShortcuts(settings), mac)).toBe(action);
  });

  test("the shortcut map wins over the playback key, and a null entry leaves the key without action", () => {
    const moved = copySettings(defaultSettings);
    moved.shortcuts = { play: null, rename: "Space", stop: "Ctrl+KeyK" };
    const map = effectiveShortcuts(moved);
    expect(shortcutActionFor(press("Space"), map, false)).toBe("rename");
    expect(shortcutActionFor(press("KeyK", "c"), map, false)).toBe("stop");
    expect(shortcutActionFor(press("KeyS"), map, false)).toBeNull();
  });
});

describe("chordLabel", () => {
  test.each([
    ["Mod+Shift+KeyI", false, "Ctrl + Shift + I"],
    ["Mod+Shift+KeyI", true, "⌘ + Shift + I"],
    ["Mod+Digit1", false, "Ctrl + 1"],
    ["ArrowUp", false, "Up"],
    ["Mod+Comma", false, "Ctrl + Comma"],
    ["Meta+Alt+KeyH", false, "⌘ + Alt + H"],
    ["Meta+Alt+KeyH", true, "⌘ + ⌥ + H"],
    ["Ctrl+Enter", true, "Ctrl + Enter"],
    ["Space", false, "空格"],
    ["Equal", false, "="],
    ["Minus", false, "\u2212"],
    ["AudioVolumeDown", false, "音量 \u2212"],
    ["AudioVolumeUp", false, "音量 +"],
    ["MediaPlayPause", false, "媒体播放/暂停"],
    ["MediaTrackNext", false, "媒体下一曲"],
    ["Escape", false, "Escape"],
    ["F5", false, "F5"],
    ["Numpad1", false, "Numpad1"],
    ["", false, "未设置"],
    [null, false, "未设置"],
  ])("%s on mac=%s reads %s", (chord, mac, label) => {
    expect(chordLabel(chord, mac)).toBe(label);
  });
});
