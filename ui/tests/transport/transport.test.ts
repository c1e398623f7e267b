import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { copySettings, defaultSettings } from "../../src/native/Settings";
import { asset, cue } from "../support/showFixtures";
import { deferred, nativeFailure } from "../support/fakeShell";
import { freshWorkbench, outputStatus, showRig } from "../support/workbenchRig";
import type { Cue } from "../../src/show/ShowDocument";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

const settle = () => vi.advanceTimersByTimeAsync(0);
const poll = () => vi.advanceTimersByTimeAsync(60);

const region = { start: 1000, end: 49000, fadeIn: 0, fadeOut: 0 };
const opening = cue(1, { asset: asset({ id: 0, path: "/a.wav" }), region, followNext: true });
const main = cue(2, { asset: asset({ id: 0, path: "/b.wav", sampleRate: 44100 }), region });
const encore = cue(3, { asset: asset({ id: 0, path: "/c.wav" }), group: "返场 / ENCORE", region, followNext: true });
const closing = cue(4, { asset: asset({ id: 0, path: "/d.wav" }), region });

async function booted(cues: Cue[] = [opening, main, encore, closing], settings = copySettings(defaultSettings)) {
  const rig = showRig(cues, settings);
  const workbench = await freshWorkbench(rig.shell, rig.storage);
  const end = workbench.start();
  await settle();
  rig.shell.clear();
  const engineCalls = () => rig.shell.calls.filter((call) => call.command === "launch_cue" || call.command === "transport");
  return { ...rig, workbench, end, engineCalls };
}

/** The engine stands where each seek puts the first cue, at rest. */
function seeksMoveTheEngine(
  shell: Awaited<ReturnType<typeof booted>>["shell"],
  engine: Awaited<ReturnType<typeof booted>>["engine"],
): void {
  shell.handlers.transport = (args) => {
    if (args.action === "seek") engine.audio = outputStatus({ cueId: 1, frame: args.frame as number });
    return null;
  };
}

function launched(call: { args: Record<string, unknown> }) {
  return [call.args.cue, call.args.play, call.args.frame];
}

/** The engine plays the first cue on from `from`; the next status finds it standing at its OUT. */
async function playsOnToOut(engine: Awaited<ReturnType<typeof booted>>["engine"], from: number): Promise<void> {
  engine.audio = outputStatus({ cueId: 1, frame: from, playing: true });
  await poll();
  engine.audio = outputStatus({ cueId: 1, frame: 49000 });
  await poll();
}

describe("launch and GO", () => {
  test("GO with a focused cue that is not loaded launches it from IN", async () => {
    const { workbench, engineCalls } = await booted();
    workbench.go();
    await settle();
    expect(engineCalls().map(launched)).toEqual([[1, true, null]]);
    expect(workbench.getState().keptCursor).toBe(1000);
  });

  test("GO on the loaded cue standing at its OUT sends play", async () => {
    const { workbench, engine, engineCalls } = await booted();
    engine.audio = outputStatus({ cueId: 2, frame: 49000 });
    workbench.launch(main);
    await poll();
    engineCalls().splice(0);
    workbench.go();
    await settle();
    expect(engineCalls().at(-1)!.args).toEqual({ action: "play", frame: null, value: null });
  });

  test("GO on the loaded cue seen playing sends nothing, so it cannot start it again from IN at its OUT; after a pause it sends play", async () => {
    const { workbench, engine, shell, engineCalls } = await booted();
    workbench.launch(main);
    engine.audio = outputStatus({ cueId: 2, frame: 48900, playing: true });
    await poll();
    shell.clear();
    workbench.go();
    await settle();
    expect(engineCalls()).toEqual([]);
    workbench.pause();
    workbench.go();
    await settle();
    expect(engineCalls().map((call) => call.args.action)).toEqual(["pause", "play"]);
  });

  test("GO right after an edit of the loaded cue, before the next status, resumes it where the edit left it", async () => {
    const { workbench, engine, engineCalls } = await booted();
    engine.audio = outputStatus({ cueId: 1, frame: 20000 });
    await poll();
    workbench.setSelectedRegion({ ...region, end: 40000 });
    workbench.go();
    await settle();
    const edited = workbench.conditions().focusedCue!.key;
    expect(engineCalls().map((call) => call.args.action ?? launched(call))).toEqual([[edited, false, 20000], "play"]);
  });

  test.each(["a seek loaded it paused", "an edit re-launched it paused"] as const)(
    "GO after %s plays it from there, though the statuses asked after the answer still name the clip before",
    async (how) => {
      const { workbench, engine, engineCalls } = await booted();
      engine.audio = outputStatus(how === "a seek loaded it paused" ? { cueId: 2, frame: 3000 } : { cueId: 1, frame: 20000 });
      await poll();
      if (how === "a seek loaded it paused") workbench.seek(30000);
      else workbench.setSelectedRegion({ ...region, end: 40000 });
      await settle();
      // The output takes the launch at its next block: a status or two may still find the clip before it.
      await poll();
      await poll();
      const sent = engineCalls().length;
      workbench.go();
      await settle();
      expect(engineCalls().slice(sent).map((call) => call.args.action ?? launched(call))).toEqual(["play"]);
    },
  );

  test("a refused launch shows its text, the focus has moved and the next command is still sent", async () => {
    const { workbench, shell, engineCalls } = await booted();
    shell.handlers.launch_cue = () => nativeFailure("音频源未加载");
    workbench.launch(encore);
    workbench.stop();
    await settle();
    expect(workbench.getState()).toMatchObject({ errorText: "音频源未加载", focusedKey: 3, keptCursor: 1000, selection: [3] });
    expect(engineCalls().map((call) => call.command)).toEqual(["launch_cue", "transport"]);
  });

  test("nothing is sent while the engine is unavailable", async () => {
    const { workbench, engine, engineCalls } = await booted();
    engine.audio = outputStatus({ fault: true });
    await poll();
    workbench.launch(main);
    workbench.go();
    workbench.pause();
    workbench.stop();
    workbench.fade();
    workbench.seek(2000);
    workbench.setMasterVolume(20);
    workbench.mute();
    await settle();
    expect(engineCalls()).toEqual([]);
    expect(workbench.getState()).toMatchObject({ masterVolume: 75, focusedKey: 1 });
  });

  test("the show lock leaves launching and the volume working", async () => {
    const { workbench, engineCalls } = await booted();
    workbench.toggleShowLock();
    expect(workbench.conditions().editingBlocked).toBe(true);
    workbench.launch(main);
    workbench.setMasterVolume(40);
    await settle();
    expect(engineCalls().map((call) => call.command)).toEqual(["launch_cue", "transport"]);
  });

  test("fade sends the applied fade length", async () => {
    const settings = copySettings(defaultSettings);
    settings.playback.fadeSeconds = 3.5;
    const { workbench, engineCalls } = await booted(undefined, settings);
    workbench.fade();
    await settle();
    expect(engineCalls()[0]!.args).toEqual({ action: "fade", frame: null, value: 3.5 });
  });
});

describe("seek", () => {
  test("on a cue that is not loaded it loads it paused at the clamped target", async () => {
    const { workbench, engineCalls } = await booted();
    workbench.seek(60000);
    await settle();
    expect(engineCalls().map(launched)).toEqual([[1, false, 49000]]);
    expect(workbench.getState().keptCursor).toBe(49000);
  });

  test("on the loaded cue while it plays it pauses, and seeks only after the pause was answered", async () => {
    const { workbench, engine, shell, engineCalls } = await booted();
    engine.audio = outputStatus({ cueId: 1, frame: 5000, playing: true });
    await poll();
    const pause = deferred();
    shell.handlers.transport = (args) => (args.action === "pause" ? pause.promise : null);
    workbench.seek(-20);
    await settle();
    expect(engineCalls().map((call) => call.args.action)).toEqual(["pause"]);
    pause.resolve(null);
    await settle();
    expect(engineCalls().map((call) => [call.args.action, call.args.frame])).toEqual([["pause", null], ["seek", 1000]]);
  });

  test("a seek to OUT on a playing follow-next cue launches nothing, though a status asked before it answers after it", async () => {
    const { workbench, engine, shell, engineCalls } = await booted();
    engine.audio = outputStatus({ cueId: 1, frame: 3000, playing: true });
    await poll();
    // The next status is taken now, while the cue plays, and answered only after the seek.
    let answer = () => {};
    const normal = shell.handlers.workspace_status!;
    shell.handlers.workspace_status = (args) => {
      shell.handlers.workspace_status = normal;
      const playing = normal(args);
      return new Promise((resolve) => (answer = () => resolve(playing)));
    };
    await poll();
    seeksMoveTheEngine(shell, engine);
    workbench.seekToEdge("end");
    await settle();
    answer();
    await poll();
    await poll();
    await poll();
    expect(engineCalls().map((call) => call.args.action ?? "launch")).toEqual(["pause", "seek"]);
  });

  test("a seek to OUT on a playing follow-next cue launches nothing while the engine has yet to take the pause", async () => {
    const { workbench, engine, engineCalls } = await booted();
    engine.audio = outputStatus({ cueId: 1, frame: 3000, playing: true });
    await poll();
    workbench.seekToEdge("end");
    await settle();
    // Answered, but the output has not run since: the statuses still show the cue playing on.
    engine.audio = outputStatus({ cueId: 1, frame: 4000, playing: true });
    await poll();
    await poll();
    engine.audio = outputStatus({ cueId: 1, frame: 49000 });
    await poll();
    await poll();
    expect(engineCalls().map((call) => call.args.action ?? "launch")).toEqual(["pause", "seek"]);

    // Played again from IN to its end, it goes on as usual.
    await playsOnToOut(engine, 2000);
    expect(engineCalls().filter((call) => call.command === "launch_cue").map(launched)).toEqual([[2, true, null]]);
  });

  test("a seek to OUT on a paused follow-next cue does not launch the next cue", async () => {
    const { workbench, engine, shell, engineCalls } = await booted();
    engine.audio = outputStatus({ cueId: 1, frame: 3000 });
    await poll();
    seeksMoveTheEngine(shell, engine);
    workbench.seek(49000);
    await poll();
    await poll();
    expect(engineCalls().map((call) => call.args.action ?? "launch")).toEqual(["pause", "seek"]);

    // Played from there to its end, it goes on as usual.
    await playsOnToOut(engine, 40000);
    expect(engineCalls().filter((call) => call.command === "launch_cue").map(launched)).toEqual([[2, true, null]]);
  });
});

describe("seek steps", () => {
  test.each<[string, Cue, (workbench: Awaited<ReturnType<typeof booted>>["workbench"]) => void, number]>([
    ["back at 44100 Hz stops at IN", main, (workbench) => workbench.seekStep(-1), 1000],
    ["forward at 44100 Hz moves 4410 frames", main, (workbench) => workbench.seekStep(1), 1000 + 4410],
    ["forward twice at 48000 Hz moves 9600 frames", opening, (workbench) => (workbench.seekStep(1), workbench.seekStep(1)), 1000 + 9600],
    ["to OUT", opening, (workbench) => workbench.seekToEdge("end"), 49000],
  ])("%s", async (_, focused, steps, frame) => {
    const { workbench, engineCalls } = await booted();
    workbench.stepFocus(focused === main ? 1 : -1);
    steps(workbench);
    await settle();
    expect(engineCalls().at(-1)!.args).toMatchObject({ cue: focused.key, play: false, frame });
    expect(workbench.getState().keptCursor).toBe(frame);
  });
});

describe("region edits at the cursor", () => {
  test("an unchanged edge is no edit; while a clip plays the edit pauses it first and reloads under a new key", async () => {
    const { workbench, engine, engineCalls } = await booted();
    // Start-up puts the cursor on the first cue's IN.
    workbench.setMarkerAtCursor("start");
    expect(workbench.getState().undoStack).toHaveLength(0);
    engine.audio = outputStatus({ cueId: 1, frame: 25000, playing: true });
    await poll();
    workbench.setMarkerAtCursor("end");
    await settle();
    const edited = workbench.conditions().focusedCue!;
    expect(edited.key).not.toBe(1);
    expect(edited.region).toEqual({ ...region, end: 25000 });
    expect(engineCalls().map((call) => call.args.action ?? launched(call))).toEqual(["pause", [edited.key, false, 25000]]);
    expect(workbench.getState().undoStack).toHaveLength(1);
  });

  test("a played cue keeps its played mark when an edit gives it a new key, and after the edit's undo", async () => {
    // The focused first cue has played, then another cue has played to its end.
    const { workbench, engine } = await booted([main, closing]);
    engine.audio = outputStatus({ cueId: 2, frame: 30000, playing: true });
    await poll();
    engine.audio = outputStatus({ cueId: 4, frame: 2000, playing: true });
    await poll();
    engine.audio = outputStatus({ cueId: 4, frame: 49000 });
    await poll();
    expect(workbench.conditions().focusedCue!.key).toBe(2);
    expect(workbench.getState().playedKeys.has(2)).toBe(true);
    workbench.updateSelectedCue({ looped: true });
    const edited = workbench.conditions().focusedCue!;
    expect(edited.key).not.toBe(2);
    expect(workbench.getState().playedKeys.has(edited.key)).toBe(true);
    workbench.undo();
    expect(workbench.getState().cues[0]!.key).toBe(2);
    expect(workbench.getState().playedKeys.has(2)).toBe(true);
  });

  test("a held key's repeats join the undo step of its first commit; an edit between them starts a new one", async () => {
    const { workbench } = await booted();
    const steps = () => workbench.getState().undoStack.length;
    workbench.setSelectedRegion({ ...region, end: 40000 }, false);
    workbench.setSelectedRegion({ ...region, end: 39999 }, true);
    workbench.setSelectedRegion({ ...region, end: 39998 }, true);
    expect(steps()).toBe(1);
    workbench.updateSelectedCue({ color: "#123456", colorMode: "custom" });
    workbench.setSelectedRegion({ ...region, end: 39997 }, true);
    expect(steps()).toBe(3);
    workbench.undo();
    expect(workbench.conditions().focusedCue!.region.end).toBe(39998);
  });

  test("the show lock and a long operation refuse them; the whole source needs no playing clip", async () => {
    const { workbench, engineCalls } = await booted();
    workbench.toggleShowLock();
    workbench.resetRegion();
    expect(workbench.conditions().focusedCue!.region).toEqual(region);
    workbench.toggleShowLock();
    workbench.resetRegion();
    await settle();
    expect(workbench.conditions().focusedCue!.region).toEqual({ ...region, start: 0, end: 480000 });
    expect(engineCalls()).toEqual([]);
  });
});

describe("paused re-launch after an edit", () => {
  test.each([
    ["inside the new region", 30000, 30000],
    ["beyond its new OUT", 45000, 40000],
    ["before its new IN", 100, 2000],
  ])("with the cursor %s loads the edited cue paused there", async (_, cursor, frame) => {
    const { workbench, engineCalls } = await booted();
    const edited = { ...opening, key: 77, region: { start: 2000, end: 40000, fadeIn: 0, fadeOut: 0 } };
    workbench.relaunchPaused(edited, cursor);
    await settle();
    expect(engineCalls().map(launched)).toEqual([[77, false, frame]]);
    expect(engineCalls()[0]!.args.region).toEqual(edited.region);
  });

  test("two edits before the next status both re-launch, the second under the key the first sent", async () => {
    const { workbench, engine, engineCalls } = await booted();
    engine.audio = outputStatus({ cueId: 1, frame: 20000 });
    await poll();
    workbench.setSelectedRegion({ ...region, end: 40000 });
    const first = workbench.conditions().focusedCue!.key;
    workbench.setSelectedRegion({ ...region, end: 30000 });
    await settle();
    const second = workbench.conditions().focusedCue!.key;
    expect(engineCalls().map(launched)).toEqual([[first, false, 20000], [second, false, 20000]]);
    expect(engineCalls()[1]!.args.region).toEqual({ ...region, end: 30000 });
  });

  test("after a refused re-launch the engine still holds the old clip, so the next edit sends none", async () => {
    const { workbench, shell, engine, engineCalls } = await booted();
    engine.audio = outputStatus({ cueId: 1, frame: 20000 });
    await poll();
    shell.handlers.launch_cue = () => nativeFailure("音频源未加载");
    workbench.setSelectedRegion({ ...region, end: 40000 });
    await settle();
    workbench.setSelectedRegion({ ...region, end: 30000 });
    await settle();
    expect(engineCalls()).toHaveLength(1);
    expect(workbench.getState().errorText).toBe("音频源未加载");
  });
});

describe("edits right after GO", () => {
  test.each([
    ["a cue not yet loaded", null],
    ["the paused loaded cue", 20000],
  ])("GO on %s refuses a delete and a split until the status shows it playing, then after it stops allows them", async (_, pausedAt) => {
    const { workbench, engine } = await booted([opening, main]);
    if (pausedAt !== null) {
      engine.audio = outputStatus({ cueId: 1, frame: pausedAt });
      await poll();
    }
    workbench.go();
    workbench.deleteSelection();
    workbench.seek(30000);
    workbench.splitSelected();
    expect(workbench.getState().cues.map((cue) => cue.key)).toEqual([1, 2]);
    await settle();
    // The output takes the play at its next block: a status read before that still shows it at rest.
    await poll();
    workbench.deleteSelection();
    expect(workbench.getState().cues).toHaveLength(2);
    engine.audio = outputStatus({ cueId: 1, frame: 30000, playing: true });
    await poll();
    workbench.deleteSelection();
    expect(workbench.getState().cues).toHaveLength(2);
    engine.audio = outputStatus({ cueId: 1, frame: 30000 });
    await poll();
    workbench.deleteSelection();
    expect(workbench.getState().cues.map((cue) => cue.key)).toEqual([2]);
  });

  test("a play that never starts frees editing a second after its answer, though the wall clock steps back an hour", async () => {
    const { workbench, engine } = await booted([opening, main]);
    engine.audio = outputStatus({ cueId: 1, frame: 20000 });
    await poll();
    workbench.go();
    await settle();
    vi.setSystemTime(Date.now() - 3_600_000);
    await poll();
    workbench.deleteSelection();
    expect(workbench.getState().cues).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1100);
    workbench.deleteSelection();
    expect(workbench.getState().cues.map((cue) => cue.key)).toEqual([2]);
  });
});

describe("the kept cursor", () => {
  test("stays with its cue through a colour edit and a reorder, and goes to IN when another cue is focused", async () => {
    const { workbench } = await booted();
    workbench.seek(30000);
    workbench.updateSelectedCue({ color: "#123456", colorMode: "custom" });
    workbench.moveFocusedCue(1);
    expect(workbench.getState().keptCursor).toBe(30000);
    // The reorder put the second cue first, so "select all" focuses it.
    workbench.selectAll();
    expect(workbench.getState()).toMatchObject({ focusedKey: main.key, keptCursor: main.region.start });
  });
});

describe("master volume", () => {
  test.each<[string, number, (workbench: Awaited<ReturnType<typeof booted>>["workbench"]) => void, number, number | null]>([
    ["set above 100", 75, (workbench) => workbench.setMasterVolume(130), 100, 1],
    ["set below 0", 75, (workbench) => workbench.setMasterVolume(-4), 0, 0],
    ["stepped up from 98", 98, (workbench) => workbench.stepMasterVolume(5), 100, 1],
    ["stepped down from 3", 3, (workbench) => workbench.stepMasterVolume(-5), 0, 0],
  ])("%s", async (_, from, change, volume, gain) => {
    const { workbench, engineCalls } = await booted();
    workbench.setMasterVolume(from);
    change(workbench);
    await settle();
    expect(workbench.getState().masterVolume).toBe(volume);
    expect(engineCalls().at(-1)!.args).toEqual({ action: "gain", frame: null, value: gain });
  });

  test("mute remembers the volume and brings it back", async () => {
    const { workbench, engineCalls } = await booted();
    workbench.setMasterVolume(60);
    workbench.mute();
    expect(workbench.getState()).toMatchObject({ masterVolume: 0, rememberedVolume: 60 });
    // A step down at 0 changes nothing, so the level the mute set aside stays.
    workbench.stepMasterVolume(-5);
    expect(workbench.getState()).toMatchObject({ masterVolume: 0, rememberedVolume: 60 });
    workbench.mute();
    await settle();
    expect(workbench.getState().masterVolume).toBe(60);
    expect(engineCalls().map((call) => call.args.value)).toEqual([0.6, 0, 0, 0.6]);
  });
});

describe("what a toggle acts on", () => {
  test("a pause, stop or play not yet seen in a status answers for the engine; once seen, the status does", async () => {
    const { workbench, engine } = await booted([opening, main]);
    engine.audio = outputStatus({ cueId: 1, frame: 20000, playing: true, callbacks: 10 });
    await poll();
    for (const halt of ["pause", "stop"] as const) {
      workbench[halt]();
      await settle();
      expect(workbench.enginePlays(), `${halt} answered, the status still shows it playing`).toBe(false);
      workbench.go();
      await settle();
      expect(workbench.enginePlays(), `GO after ${halt}`).toBe(true);
    }
    // Seen taken (two blocks on): the status answers again.
    engine.audio = outputStatus({ cueId: 1, frame: 20000, playing: false, callbacks: 20 });
    await poll();
    engine.audio = outputStatus({ cueId: 1, frame: 20000, playing: false, callbacks: 22 });
    await poll();
    expect(workbench.enginePlays()).toBe(false);
    engine.audio = outputStatus({ cueId: 1, frame: 20000, playing: true, callbacks: 30 });
    await poll();
    expect(workbench.enginePlays()).toBe(true);
    workbench.fade();
    await settle();
    expect(workbench.enginePlays(), "a fade plays on to its end").toBe(true);
  });
});

describe("follow-next", () => {
  async function playedToEnd(cues: Cue[], playedKey: number, settings = copySettings(defaultSettings)) {
    const rig = await booted(cues, settings);
    rig.engine.audio = outputStatus({ cueId: playedKey, frame: 30000, playing: true });
    await poll();
    rig.engine.audio = outputStatus({ cueId: playedKey, frame: 49000 });
    await poll();
    await poll();
    await poll();
    return rig.engineCalls().filter((call) => call.command === "launch_cue").map(launched);
  }

  test("a cue ending starts the next cue of its group once", async () => {
    expect(await playedToEnd([opening, encore, main, closing], 1)).toEqual([[2, true, null]]);
  });

  test("a cue shorter than a poll, never seen playing, hands over as soon as the output is two blocks past the play", async () => {
    const { workbench, engine, engineCalls } = await booted([opening, main]);
    const launches = () => engineCalls().filter((call) => call.command === "launch_cue").map(launched);
    workbench.go();
    await settle();
    // The first status asked for after the answer may come from a block begun before the launch was queued.
    engine.audio = outputStatus({ cueId: 1, frame: region.end, callbacks: 40 });
    await poll();
    engine.audio = outputStatus({ cueId: 1, frame: region.end, callbacks: 41 });
    await poll();
    expect(launches()).toEqual([[1, true, null]]);
    engine.audio = outputStatus({ cueId: 1, frame: region.end, callbacks: 42 });
    await poll();
    await settle();
    expect(launches()).toEqual([[1, true, null], [2, true, null]]);
  });

  test("the successor takes the focus along with the chain, unless the operator lined up another cue meanwhile", async () => {
    for (const linedUp of [false, true]) {
      const { workbench, engine, engineCalls } = await booted([opening, main, encore, closing]);
      workbench.launch(opening);
      engine.audio = outputStatus({ cueId: 1, frame: 30000, playing: true });
      await poll();
      if (linedUp) workbench.selectCue(closing, { ctrlKey: false, metaKey: false, shiftKey: false }, false);
      engine.audio = outputStatus({ cueId: 1, frame: 49000 });
      await poll();
      await settle();
      const launches = engineCalls().filter((call) => call.command === "launch_cue").map(launched);
      expect(launches).toEqual([[1, true, null], [2, true, null]]);
      expect(workbench.getState().focusedKey).toBe(linedUp ? closing.key : main.key);
      expect(workbench.getState().selection).toEqual([linedUp ? closing.key : main.key]);
    }
  });

  test("a successor whose file is missing ends the chain there, saying so, rather than the cue after it playing", async () => {
    const after = cue(5, { asset: asset({ id: 0, path: "/e.wav" }), region });
    const rig = showRig([opening, main, after], copySettings(defaultSettings), {
      import_audio: (args) =>
        args.path === "/b.wav" ? nativeFailure("No such file or directory (os error 2)") : { ...[opening, after].find((item) => item.asset.path === args.path)!.asset },
    });
    const workbench = await freshWorkbench(rig.shell, rig.storage);
    workbench.start();
    await poll();
    expect(workbench.getState().offline.map((item) => item.key)).toEqual([main.key]);
    rig.engine.audio = outputStatus({ cueId: 1, frame: 30000, playing: true });
    await poll();
    rig.engine.audio = outputStatus({ cueId: 1, frame: 49000 });
    await poll();
    await poll();
    expect(rig.shell.callsOf("launch_cue")).toEqual([]);
    expect(workbench.getState().errorText).toContain(main.name);
  });

  test("the last cue of its group starts nothing", async () => {
    expect(await playedToEnd([opening, main, encore, closing], 3)).toEqual([]);
  });

  test("a cue faded out that reaches its OUT on the way starts nothing; GO during the fade takes that back", async () => {
    for (const goDuringFade of [false, true]) {
      const { workbench, engine, engineCalls } = await booted([opening, main]);
      engine.audio = outputStatus({ cueId: 1, frame: 45000, playing: true });
      await poll();
      workbench.fade();
      await poll();
      engine.audio = outputStatus({ cueId: 1, frame: 47000, playing: true });
      await poll();
      if (goDuringFade) workbench.go();
      await poll();
      engine.audio = outputStatus({ cueId: 1, frame: 49000 });
      await poll();
      await poll();
      const launches = engineCalls().filter((call) => call.command === "launch_cue").map(launched);
      expect(launches).toEqual(goDuringFade ? [[2, true, null]] : []);
    }
  });

  test.each(["stop", "pause"] as const)(
    "%s pressed as a cue reaches its OUT starts nothing, though a status read before it shows the cue ended",
    async (action) => {
      const { workbench, engine, engineCalls } = await booted([opening, main]);
      const launches = () => engineCalls().filter((call) => call.command === "launch_cue").map(launched);
      engine.audio = outputStatus({ cueId: 1, frame: 48500, playing: true });
      await poll();
      workbench[action]();
      engine.audio = outputStatus({ cueId: 1, frame: 49000 });
      await poll();
      engine.audio = outputStatus({ cueId: 1, frame: action === "stop" ? region.start : 48700 });
      await poll();
      await poll();
      expect(launches()).toEqual([]);
      // Played again to its end, it goes on.
      workbench.go();
      await playsOnToOut(engine, 30000);
      await poll();
      expect(launches()).toEqual([[2, true, null]]);
    },
  );

  test.each(["go", "launch"] as const)(
    "played again by %s from its OUT, it starts nothing while the statuses still show it there",
    async (how) => {
      const { workbench, engine, shell, engineCalls } = await booted([opening, main]);
      const launches = () => engineCalls().filter((call) => call.command === "launch_cue").map(launched);
      engine.audio = outputStatus({ cueId: 1, frame: 3000 });
      await poll();
      seeksMoveTheEngine(shell, engine);
      workbench.seekToEdge("end");
      await poll();
      await poll();
      if (how === "go") workbench.go();
      else workbench.launch(opening);
      // The engine takes the play at its next block: a status or two still find the cue at rest at its OUT.
      await poll();
      await poll();
      expect(launches()).toEqual(how === "go" ? [] : [[1, true, null]]);
      // It plays from IN to its end and goes on once.
      await playsOnToOut(engine, region.start);
      await poll();
      expect(launches()).toEqual(how === "go" ? [[2, true, null]] : [[1, true, null], [2, true, null]]);
    },
  );

  test("a cue without follow-next starts nothing", async () => {
    expect(await playedToEnd([opening, main, encore, closing], 2)).toEqual([]);
  });

  test("nothing starts while the engine chases timecode", async () => {
    const settings = copySettings(defaultSettings);
    settings.timecode.chase = "ltc";
    settings.timecode.ltcInput = "Line In";
    expect(await playedToEnd([opening, main], 1, settings)).toEqual([]);
  });

  test("playing the same cue to its end again fires again", async () => {
    const rig = await booted([opening, main]);
    for (let round = 0; round < 2; round += 1) await playsOnToOut(rig.engine, 30000);
    expect(rig.engineCalls().filter((call) => call.command === "launch_cue").map(launched)).toEqual([
      [2, true, null],
      [2, true, null],
    ]);
  });
});

describe("settings", () => {
  test("opening the settings page refills the draft and starts on the named tab, else on appearance", async () => {
    const { workbench } = await booted();
    workbench.openSettings("timecode");
    expect(workbench.getState().settingsTab).toBe("timecode");
    workbench.replaceDraft({ ...workbench.getState().draft, playback: { ...workbench.getState().draft.playback, fadeSeconds: 9 } });
    workbench.leaveSettings();
    expect(workbench.getState().draft.playback.fadeSeconds).toBe(9);
    workbench.openSettings();
    const state = workbench.getState();
    expect(state.page).toBe("settings");
    expect(state.settingsTab).toBe("appearance");
    expect(state.draft).toEqual(state.applied);
  });

  test("a device refresh replaces the lists and says so; a failed one keeps the old lists", async () => {
    const { workbench, shell } = await booted();
    const inventory = {
      outputs: [{ index: 0, name: "system", channels: 2, sampleRate: 48000 }],
      inputs: [],
      midi: { inputs: ["midi in"], outputs: [] },
      supportsVirtualMidi: false,
    };
    shell.handlers.device_inventory = () => inventory;
    await workbench.refreshDevices();
    expect(workbench.getState()).toMatchObject({ inventory, noticeText: "设备列表已更新" });
    shell.handlers.device_inventory = () => nativeFailure("A backend-specific error has occurred: gone");
    await workbench.refreshDevices();
    expect(workbench.getState()).toMatchObject({ inventory, errorText: "A backend-specific error has occurred: gone" });
  });

  test("the draft takes the loaded show's name, so an apply keeps the show's name", async () => {
    const rig = showRig([opening], copySettings(defaultSettings), {}, "Spring Gala");
    const workbench = await freshWorkbench(rig.shell, rig.storage);
    workbench.start();
    await settle();
    workbench.openSettings();
    expect(workbench.getState().draft.ui.projectName).toBe("Spring Gala");
    expect(workbench.getState().applied.ui.projectName).toBe("我的现场演出");
    rig.shell.handlers.apply_settings = (args) => args.settings;
    await workbench.applyDraft();
    expect(workbench.getState().showName).toBe("Spring Gala");
  });

  test("an apply takes the reply, shows the notice and clears the error", async () => {
    const { workbench, shell } = await booted();
    const reply = copySettings(defaultSettings);
    reply.playback.volume = 0.5;
    reply.ui.projectName = "Gala";
    reply.ui.cardSize = "large";
    shell.handlers.apply_settings = () => reply;
    workbench.showFailure("old failure");
    workbench.openSettings();
    const applying = workbench.applyDraft();
    expect(workbench.getState().longOperation).toBe(true);
    await applying;
    const state = workbench.getState();
    expect(state).toMatchObject({
      applied: reply,
      draft: reply,
      masterVolume: 50,
      cardView: "large",
      showName: "Gala",
      errorText: "",
      longOperation: false,
      noticeText: "设置已保存并应用。输出处于待机状态，按 GO 开始播放。",
    });
    expect(shell.callsOf("apply_settings")[0]!.args.settings).toEqual(defaultSettings);
  });

  test("a refused apply keeps both copies and shows the native text", async () => {
    const { workbench, shell } = await booted();
    shell.handlers.apply_settings = () => nativeFailure("请先停止播放，再应用设备和时间码设置");
    workbench.openSettings();
    const draft = workbench.getState().draft;
    await workbench.applyDraft();
    expect(workbench.getState()).toMatchObject({
      draft,
      errorText: "请先停止播放，再应用设备和时间码设置",
      noticeText: "",
      longOperation: false,
    });
  });
});
