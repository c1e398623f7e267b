import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { OutputStatus, TimecodeStatus, WorkspaceStatus } from "../../src/native/records";
import { sameShownStatus } from "../../src/state/shownState";
import { cue } from "../support/showFixtures";
import { freshWorkbench, outputStatus, showRig } from "../support/workbenchRig";

// Cue 1's region runs from 1000 to 9000.
const cues = [cue(1, { region: { start: 1000, end: 9000, fadeIn: 0, fadeOut: 0 } })];

function timecode(overrides: Partial<TimecodeStatus> = {}): TimecodeStatus {
  const input = { address: "00:00:00:00", rate: "F25" as const, frames: 0, messages: 0, locked: false, rolling: false, ageMs: 0 };
  return {
    outputAddress: "00:00:01:00",
    outputFrames: 25,
    rolling: true,
    rate: "F25",
    mtcInput: { ...input },
    ltcInput: { ...input },
    mtcSent: 100,
    ltcSamples: 48000,
    inputSamples: 0,
    lateQuarters: 0,
    midiFault: false,
    inputFault: false,
    mtcInputConnected: false,
    mtcOutputConnected: true,
    ltcInputConnected: false,
    ltcOutputEnabled: false,
    chase: "off",
    ...overrides,
  };
}

function status(audio: Partial<OutputStatus> | null, code: Partial<TimecodeStatus> | null = null): WorkspaceStatus {
  return { audio: audio && outputStatus({ cueId: 1, frame: 2000, playing: true, ...audio }), timecode: code && timecode(code), startupWarning: "" };
}

describe("what a status reply changes on screen", () => {
  // [what, before, after, the screens must redraw]
  const cases: Array<[string, WorkspaceStatus | null, WorkspaceStatus | null, boolean]> = [
    ["the next poll of a playing cue", status({ frame: 2000, callbacks: 5, peak: 0.2 }), status({ frame: 4400, callbacks: 6, peak: 0.5 }), false],
    ["an idle poll that only counts callbacks", status({ playing: false, callbacks: 5 }), status({ playing: false, callbacks: 9 }), false],
    ["the engine stops playing", status({}), status({ playing: false }), true],
    ["another cue is loaded", status({}), status({ cueId: 2 }), true],
    ["the output reports a fault", status({}), status({ fault: true }), true],
    ["the device changes", status({}), status({ device: "Other" }), true],
    ["the frame reaches OUT", status({ frame: 8999 }), status({ frame: 9000 }), true],
    ["the frame leaves IN", status({ frame: 1000 }), status({ frame: 1001 }), true],
    ["a paused seek inside the region", status({ playing: false, frame: 1500 }), status({ playing: false, frame: 7000 }), false],
    ["the engine goes away", status({}), { audio: null, timecode: null, startupWarning: "" }, true],
    ["the first reply", null, status({}), true],
    ["timecode clocks and counters move", status({}, {}), status({}, { outputAddress: "00:00:02:00", mtcSent: 150, mtcInput: { ...timecode().mtcInput, address: "01:00:00:00", messages: 9 } }), false],
    ["timecode stops rolling", status({}, {}), status({}, { rolling: false }), true],
    ["an MTC input locks", status({}, {}), status({}, { mtcInput: { ...timecode().mtcInput, locked: true } }), true],
    ["timecode appears", status({}), status({}, {}), true],
  ];
  test.each(cases)("%s", (_what, before, after, redraw) => {
    expect(sameShownStatus(before, after, cues)).toBe(!redraw);
  });
});

describe("the shown state of a running workbench", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  test("stays the same object through playing polls and follows a pause and every other change", async () => {
    const rig = showRig(cues);
    const workbench = await freshWorkbench(rig.shell, rig.storage);
    workbench.start();
    await vi.advanceTimersByTimeAsync(0);
    rig.engine.audio = outputStatus({ cueId: 1, frame: 2000, playing: true });
    await vi.advanceTimersByTimeAsync(60);
    const shown = workbench.getShownState();
    expect(shown.status?.audio?.playing).toBe(true);

    for (const frame of [2400, 2800, 3200]) {
      rig.engine.audio = outputStatus({ cueId: 1, frame, playing: true, callbacks: frame });
      await vi.advanceTimersByTimeAsync(60);
      expect(workbench.getState().status?.audio?.frame).toBe(frame);
      expect(workbench.getShownState()).toBe(shown);
    }

    rig.engine.audio = outputStatus({ cueId: 1, frame: 3300, playing: false });
    await vi.advanceTimersByTimeAsync(60);
    expect(workbench.getShownState()).not.toBe(shown);
    expect(workbench.getShownState().status?.audio?.playing).toBe(false);

    workbench.setSearch("cue");
    expect(workbench.getShownState()).toBe(workbench.getState());
  });
});
