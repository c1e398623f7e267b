import { describe, expect, test } from "vitest";
import type { DeviceInventory, WorkspaceStatus } from "../../src/native/records";
import { channelOptions } from "../../src/settings/page/ChannelSelect";
import { ltcInputChannelCount, outputChannelCount } from "../../src/settings/page/channelCounts";
import { diagnosticCounters } from "../../src/settings/page/DiagnosticsTab";
import { withSection } from "../../src/settings/page/draftEdit";
import { portOptions } from "../../src/settings/page/PortSelect";
import { copySettings, defaultSettings } from "../../src/native/Settings";
import { outputStatus, workspaceStatus } from "../support/workbenchRig";

const inventory: DeviceInventory = {
  outputs: [{ index: 0, name: "Stage", channels: 8, sampleRate: 48000 }],
  inputs: [{ index: 0, name: "Console", channels: 4, sampleRate: 48000 }],
  midi: { inputs: ["In A", "In A"], outputs: [] },
  supportsVirtualMidi: true,
};
const none: DeviceInventory = { outputs: [], inputs: [], midi: { inputs: [], outputs: [] }, supportsVirtualMidi: false };

describe("port lists", () => {
  test.each([
    ["nothing stored", null, true, true, ["关闭 / 不连接", "VQK LUMETRA 虚拟 MIDI 端口", "In A", "In A"]],
    ["virtual ports not allowed for the list", null, false, true, ["关闭 / 不连接", "In A", "In A"]],
    ["the system has no virtual ports", "@virtual", true, false, ["关闭 / 不连接", "In A", "In A"]],
    ["a stored port that is missing", "Gone", true, false, ["关闭 / 不连接", "Gone（当前不可用）", "In A", "In A"]],
    ["a stored port that is present", "In A", true, false, ["关闭 / 不连接", "In A", "In A"]],
  ] as const)("%s", (_, value, virtualAllowed, supportsVirtual, texts) => {
    expect(portOptions(value, inventory.midi.inputs, virtualAllowed, supportsVirtual).map((option) => option.text)).toEqual(texts);
  });
});

describe("channel lists and counts", () => {
  test("a stored channel beyond the device's channels extends the list and is marked", () => {
    expect(channelOptions(5, 2).map((option) => option.text)).toEqual([
      "通道 1", "通道 2", "通道 3（不可用）", "通道 4（不可用）", "通道 5（不可用）", "通道 6（不可用）",
    ]);
    expect(channelOptions(0, 2).map((option) => option.value)).toEqual([0, 1]);
  });

  const draft = copySettings(defaultSettings);
  const onStage = withSection(withSection(draft, "audio", { outputDevice: "Stage" }), "timecode", { ltcInput: "Console" });
  const missing = withSection(draft, "audio", { outputDevice: "Gone" });
  test.each<[string, typeof draft, DeviceInventory, WorkspaceStatus | null, number, number]>([
    ["the chosen devices of the inventory", onStage, inventory, null, 8, 4],
    ["the system default with an output running", draft, inventory, workspaceStatus(outputStatus({ outputChannels: 6 })), 6, 2],
    ["a device that is not listed and no engine", missing, none, null, 2, 2],
    ["a status without an engine", missing, none, workspaceStatus(null), 2, 2],
  ])("%s", (_, settings, devices, status, output, ltcInput) => {
    expect(outputChannelCount(settings, devices, status)).toBe(output);
    expect(ltcInputChannelCount(settings, devices)).toBe(ltcInput);
  });
});

test("a section edit keeps every other field, the field order and the other sections", () => {
  const draft = copySettings(defaultSettings);
  const edited = withSection(draft, "timecode", { rate: "F2997", offsetFrames: 0 });
  expect(Object.keys(edited)).toEqual(Object.keys(draft));
  expect(Object.keys(edited.timecode)).toEqual(Object.keys(draft.timecode));
  expect(edited.timecode.rate).toBe("F2997");
  expect(draft.timecode.rate).toBe("F25");
  expect(edited.audio).toBe(draft.audio);
});

test("the diagnostics counters read 0 for whatever the status lacks", () => {
  expect(diagnosticCounters(null).map(([, value]) => value)).toEqual([0, 0, 0, 0, 0, 0, 0]);
  expect(diagnosticCounters(workspaceStatus(outputStatus({ callbacks: 1234567 })))[0]).toEqual(["音频回调", 1234567]);
});
