import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { shortcutHandlers } from "../../src/shortcuts/shortcutHandlers";
import { shortcutCatalog } from "../../src/shortcuts/shortcutCatalog";
import { asset, cue } from "../support/showFixtures";
import { freshWorkbench, outputStatus, showRig } from "../support/workbenchRig";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

const settle = () => vi.advanceTimersByTimeAsync(0);
const poll = () => vi.advanceTimersByTimeAsync(60);
const region = { start: 4800, end: 96000, fadeIn: 0, fadeOut: 0 };
const cues = [
  cue(1, { name: "开场", region, asset: asset({ path: "/a.wav" }) }),
  cue(2, { name: "主题", region, asset: asset({ path: "/b.wav" }) }),
];

async function booted() {
  const rig = showRig(cues);
  const workbench = await freshWorkbench(rig.shell, rig.storage);
  workbench.start();
  await poll();
  rig.shell.clear();
  const run = (action: string) => shortcutHandlers(workbench)[action]!();
  const engineCalls = () =>
    rig.shell.calls.filter((call) => call.command === "launch_cue" || call.command === "transport").map((call) => call.args);
  return { ...rig, workbench, run, engineCalls };
}

describe("the shortcut actions", () => {
  test("every catalog action has a handler", async () => {
    const { workbench } = await booted();
    expect(Object.keys(shortcutHandlers(workbench)).sort()).toEqual(shortcutCatalog.map((row) => row.id).sort());
  });

  test("play is GO while stopped and pause while playing; launch starts from IN; fade sends the fade time", async () => {
    const { workbench, engine, run, engineCalls } = await booted();
    run("play");
    await settle();
    expect(engineCalls()).toEqual([expect.objectContaining({ cue: 1, play: true, frame: null })]);
    engine.audio = outputStatus({ cueId: 1, frame: 9600, playing: true });
    await poll();
    run("play");
    run("fade");
    run("launch");
    await settle();
    expect(engineCalls().slice(1)).toEqual([
      { action: "pause", frame: null, value: null },
      { action: "fade", frame: null, value: 2 },
      expect.objectContaining({ cue: 1, play: true, frame: null }),
    ]);
    expect(workbench.getState().focusedKey).toBe(1);
  });

  test("seek keys step a tenth of a second and reach IN and OUT; markers set IN and OUT at the cursor", async () => {
    const { workbench, run, engineCalls } = await booted();
    run("seekIn");
    await settle();
    expect(engineCalls().at(-1)).toEqual(expect.objectContaining({ cue: 1, play: false, frame: 4800 }));
    run("seekForward");
    await settle();
    expect(engineCalls().at(-1)).toEqual(expect.objectContaining({ cue: 1, play: false, frame: 4800 + 4800 }));
    run("seekOut");
    await settle();
    expect(engineCalls().at(-1)).toEqual(expect.objectContaining({ play: false, frame: 96000 }));
    run("seekBack");
    run("markerOut");
    await settle();
    expect(workbench.conditions().focusedCue!.region).toEqual({ ...region, end: 91200 });
    run("resetRegion");
    expect(workbench.conditions().focusedCue!.region).toEqual({ ...region, start: 0, end: 480000 });
  });

  test("volume, mute, selection, queue, loop and the lock act on the workbench", async () => {
    const { workbench, run } = await booted();
    run("volumeUp");
    run("volumeUp");
    expect(workbench.getState().masterVolume).toBe(85);
    run("mute");
    expect(workbench.getState().masterVolume).toBe(0);
    run("mute");
    expect(workbench.getState().masterVolume).toBe(85);
    run("selectAll");
    expect(workbench.getState().selection).toEqual(workbench.getState().cues.map((item) => item.key));
    run("queueAdd");
    expect(workbench.getState().exportQueue).toHaveLength(2);
    run("rename");
    expect(workbench.getState().textDialog).toBeNull();
    run("clearSelection");
    expect([workbench.getState().focusedKey, workbench.getState().selection]).toEqual([null, []]);
    run("next");
    run("rename");
    expect(workbench.getState().textDialog).toEqual({ key: workbench.getState().focusedKey, mode: "name" });
    workbench.closeCueTextDialog();
    run("loop");
    expect(workbench.conditions().focusedCue!.looped).toBe(true);
    run("lock");
    run("followNext");
    expect(workbench.conditions().focusedCue!.followNext).not.toBe(true);
    run("timecode");
    expect([workbench.getState().page, workbench.getState().settingsTab]).toEqual(["settings", "timecode"]);
  });
});
