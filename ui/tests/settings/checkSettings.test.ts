import { describe, expect, test } from "vitest";
import { checkSettings } from "../../src/settings/checkSettings";
import { copySettings, defaultSettings, type Settings } from "../../src/native/Settings";

type Fault = [message: string, apply: (settings: Settings) => void];

// One fault per step, in the order the check runs; each later fault must stay hidden by every earlier one.
const faultsInOrder: Fault[] = [
  ["控制器开关无效", (s) => ((s.controllers as { enabled: unknown }).enabled = "yes")],
  ["未知快捷操作", (s) => (s.shortcuts.bogus = "KeyQ")],
  ["卡片视图无效", (s) => ((s.ui as { cardSize: string }).cardSize = "huge")],
  ["请填写 1–80 个字的工程名称", (s) => (s.ui.projectName = "   ")],
  ["颜色格式无效", (s) => (s.ui.accent = "#abc")],
  ["卡片列数或字号超出范围", (s) => (s.ui.fontSize = 9)],
  ["Cue 调色盘须有 1–12 种颜色", (s) => (s.ui.palette = [])],
  ["音量或淡化时长无效", (s) => (s.playback.volume = 1.01)],
  // The play action gets a key of its own so the invalid playback key cannot reach the shortcut step.
  ["快捷键须有效且不能重复", (s) => ((s.playback.playKey = "Enter"), (s.shortcuts.play = "F5"))],
  ["起始时码无效", (s) => (s.timecode.offsetFrames = 2160000)],
  ["LTC 必须独占通道；双通道声卡可用节目单声道 1 / LTC 通道 2", (s) => ((s.timecode.ltcOutput = true), (s.timecode.ltcOutputChannel = 0))],
  ["跟随模式必须选择对应输入", (s) => (s.timecode.chase = "ltc")],
  ["时间码电平或超时参数无效", (s) => (s.timecode.timeoutMs = 99)],
];

function settingsWith(...changes: Array<(settings: Settings) => void>): Settings {
  const settings = copySettings(defaultSettings);
  for (const change of changes) change(settings);
  return settings;
}

describe("checkSettings", () => {
  test("passes the default document", () => {
    expect(checkSettings(copySettings(defaultSettings))).toBeNull();
  });

  test.each(faultsInOrder.map((fault, index) => [fault[0], index] as const))(
    "reports %s before every later step",
    (message, index) => {
      const later = faultsInOrder.slice(index).map(([, apply]) => apply);
      expect(checkSettings(settingsWith(...later))).toBe(message);
      expect(checkSettings(settingsWith(faultsInOrder[index]![1]))).toBe(message);
    },
  );

  test.each<[string, (settings: Settings) => void, string | null]>([
    ["80 Chinese characters as project name", (s) => (s.ui.projectName = "演".repeat(80)), null],
    ["81 Chinese characters as project name", (s) => (s.ui.projectName = "演".repeat(81)), "请填写 1–80 个字的工程名称"],
    ["40 characters outside the BMP as project name", (s) => (s.ui.projectName = "🎵".repeat(40)), null],
    ["41 characters outside the BMP as project name", (s) => (s.ui.projectName = "🎵".repeat(41)), "请填写 1–80 个字的工程名称"],
    ["a three-digit palette colour", (s) => (s.ui.palette = ["#fff"]), "颜色格式无效"],
    ["an upper-case background", (s) => (s.ui.background = "#ABCDEF"), null],
    ["13 palette colours", (s) => (s.ui.palette = new Array(13).fill("#123456")), "Cue 调色盘须有 1–12 种颜色"],
    ["one column", (s) => (s.ui.columns = 1), "卡片列数或字号超出范围"],
    ["2.5 columns", (s) => (s.ui.columns = 2.5), "卡片列数或字号超出范围"],
    ["font size 18", (s) => (s.ui.fontSize = 18), null],
    ["a fade of 30.5 s", (s) => (s.playback.defaultFadeOut = 30.5), "音量或淡化时长无效"],
    ["an infinite fade", (s) => (s.playback.fadeSeconds = Infinity), "音量或淡化时长无效"],
    ["play and stop on KeyS", (s) => ((s.playback.playKey = "KeyS"), (s.shortcuts.play = "F5"), (s.shortcuts.stop = "F6")), "快捷键须有效且不能重复"],
    ["a lower-case letter key", (s) => ((s.playback.fadeKey = "Keyf"), (s.shortcuts.fade = "F5")), "快捷键须有效且不能重复"],
    ["Digit7 and ArrowUp as playback keys", (s) => ((s.playback.fadeKey = "Digit7"), (s.playback.stopKey = "ArrowLeft"), (s.shortcuts.seekBack = null)), null],
    ["the last frame of the day at F25", (s) => (s.timecode.offsetFrames = 2159999), null],
    ["an offset valid at F25 but not at F24", (s) => ((s.timecode.rate = "F24"), (s.timecode.offsetFrames = 2073600)), "起始时码无效"],
    ["a negative offset", (s) => (s.timecode.offsetFrames = -1), "起始时码无效"],
    ["a fractional offset", (s) => (s.timecode.offsetFrames = 0.5), "起始时码无效"],
    ["LTC off on a programme channel", (s) => (s.timecode.ltcOutputChannel = 0), null],
    ["LTC on the right programme channel", (s) => ((s.timecode.ltcOutput = true), (s.timecode.ltcOutputChannel = 1)), "LTC 必须独占通道；双通道声卡可用节目单声道 1 / LTC 通道 2"],
    ["LTC on a channel of its own", (s) => ((s.timecode.ltcOutput = true), (s.timecode.ltcOutputChannel = 2)), null],
    ["MTC chase without an input", (s) => ((s.timecode.chase = "mtc"), (s.timecode.mtcInput = "")), "跟随模式必须选择对应输入"],
    ["LTC chase with an input", (s) => ((s.timecode.chase = "ltc"), (s.timecode.ltcInput = "Line In")), null],
    ["a fractional timeout within range", (s) => (s.timecode.timeoutMs = 250.5), null],
    ["a timeout of 5001", (s) => (s.timecode.timeoutMs = 5001), "时间码电平或超时参数无效"],
    ["an LTC level of 0.009", (s) => (s.timecode.ltcLevel = 0.009), "时间码电平或超时参数无效"],
    ["an LTC threshold of 0.6", (s) => (s.timecode.ltcThreshold = 0.6), "时间码电平或超时参数无效"],
  ])("%s", (_, change, expected) => {
    expect(checkSettings(settingsWith(change))).toBe(expected);
  });
});

describe("the controllers step", () => {
  test.each<[string, Partial<Settings["controllers"]>, string | null]>([
    ["a volume step of 0", { volumeStep: 0 }, "控制器音量步进或防连击时间无效"],
    ["a volume step of 21", { volumeStep: 21 }, "控制器音量步进或防连击时间无效"],
    ["a debounce of 79 ms", { debounceMs: 79 }, "控制器音量步进或防连击时间无效"],
    ["a debounce of 1000.5 ms", { debounceMs: 1000.5 }, "控制器音量步进或防连击时间无效"],
    ["an unknown action", { bindings: { jump: [] } }, "控制器按键映射无效"],
    ["five keys for one action", { bindings: { fade: ["F1", "F2", "F3", "F4", "F5"] } }, "控制器按键映射无效"],
    ["a modifier alone", { bindings: { fade: ["Ctrl"] } }, "控制器按键映射无效"],
    ["one key twice for one action", { bindings: { fade: ["KeyA", "KeyA"] } }, "控制器按键冲突：同一按键不能执行多个操作"],
    ["a default key bound again elsewhere", { bindings: { fade: ["MediaPlayPause"] } }, "控制器按键冲突：同一按键不能执行多个操作"],
    ["Mod+KeyA and Meta+KeyA, equal on the Apple pass", { bindings: { play: ["Mod+KeyA"], pause: ["Meta+KeyA"] } }, "控制器按键冲突：同一按键不能执行多个操作"],
    ["a default moved away with its action rebound", { bindings: { toggle: [], fade: ["MediaPlayPause"] } }, null],
  ])("%s", (_, controllers, expected) => {
    expect(checkSettings(settingsWith((s) => Object.assign(s.controllers, controllers)))).toBe(expected);
  });
});

describe("the shortcuts step", () => {
  test.each<[string, Record<string, string | null>, string | null]>([
    ["an unknown action", { jump: "KeyQ" }, "未知快捷操作"],
    ["a text ending in +", { rename: "Ctrl+" }, "快捷键格式无效"],
    ["a lower-case modifier", { rename: "ctrl+KeyQ" }, "快捷键格式无效"],
    ["a doubled modifier", { rename: "Mod+Mod+KeyQ" }, "快捷键格式无效"],
    ["Alt+F4", { rename: "Alt+F4" }, "系统保留快捷键：重命名素材，请更换组合键"],
    ["Mod+KeyQ, the command key on the Apple pass", { rename: "Mod+KeyQ" }, "系统保留快捷键：重命名素材，请更换组合键"],
    ["Shift+Ctrl+Alt+Delete in any order", { resetRegion: "Shift+Ctrl+Alt+Delete" }, null],
    ["Ctrl+Alt+Delete", { resetRegion: "Alt+Ctrl+Delete" }, "系统保留快捷键：恢复默认入出点（整段），请更换组合键"],
    ["a key already held by an earlier row", { rename: "KeyP" }, "快捷键冲突：暂停 与 重命名素材"],
    ["Ctrl+KeyI, equal to Mod+KeyI on the other pass", { rename: "Ctrl+KeyI" }, "快捷键冲突：导入文件 与 重命名素材"],
    ["an entry for play winning over the playback key", { play: "KeyP" }, "快捷键冲突：播放 / 暂停 与 暂停"],
    ["null unbinding an action", { pause: null, rename: "KeyP" }, null],
    ["Mod+Ctrl+KeyA, textually valid", { selectAll: "Mod+Ctrl+KeyA" }, null],
  ])("%s", (_, shortcuts, expected) => {
    expect(checkSettings(settingsWith((s) => (s.shortcuts = shortcuts)))).toBe(expected);
  });
});
