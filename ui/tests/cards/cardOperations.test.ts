import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { copySettings, defaultSettings, type CardSize } from "../../src/native/Settings";
import type { Cue } from "../../src/show/ShowDocument";
import { deferred, type Deferred } from "../support/fakeShell";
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
const plain = { ctrlKey: false, metaKey: false, shiftKey: false };
const region = { start: 1000, end: 9000, fadeIn: 0, fadeOut: 0 };
const five = [1, 2, 3, 4, 5].map((key) => cue(key, { asset: asset({ path: `/${key}.wav` }), region }));

async function booted(cues: Cue[] = five, settings = copySettings(defaultSettings)) {
  const rig = showRig(cues, settings);
  const workbench = await freshWorkbench(rig.shell, rig.storage);
  workbench.start();
  await settle();
  rig.shell.clear();
  const keys = () => workbench.getState().cues.map((item) => item.key);
  const byKey = (key: number) => workbench.getState().cues.find((item) => item.key === key)!;
  return { ...rig, workbench, keys, byKey };
}

describe("reordering by drag", () => {
  test.each([
    ["the fifth onto the second places it second", 5, { key: 2 }, [1, 5, 2, 3, 4]],
    ["the second onto the fifth places it fourth", 2, { key: 5 }, [1, 3, 4, 2, 5]],
    ["past the last card moves it to the end", 2, "end", [1, 3, 4, 5, 2]],
    ["the second onto the third keeps the order and records an undo step", 2, { key: 3 }, [1, 2, 3, 4, 5], 1],
    ["the third onto the second swaps them", 3, { key: 2 }, [1, 3, 2, 4, 5]],
    ["onto itself changes nothing", 3, { key: 3 }, [1, 2, 3, 4, 5]],
    ["outside every card changes nothing", 3, null, [1, 2, 3, 4, 5]],
  ] as const)("%s", async (_, dragged, target, expected, steps?: number) => {
    const { workbench, keys } = await booted();
    workbench.dragStart(dragged);
    workbench.dropOn(target);
    expect(keys()).toEqual(expected);
    expect(workbench.getState().undoStack).toHaveLength(steps ?? (expected.join() === "1,2,3,4,5" ? 0 : 1));
  });

  test("nothing moves while editing is blocked, and a drop without a drag start does nothing", async () => {
    const { workbench, keys } = await booted();
    workbench.toggleShowLock();
    workbench.dragStart(5);
    workbench.dropOn({ key: 1 });
    workbench.toggleShowLock();
    workbench.dropOn({ key: 1 });
    expect(keys()).toEqual([1, 2, 3, 4, 5]);
  });

  test("the end of a filtered list is after its last visible cue", async () => {
    const cues = five.map((item, index) => ({ ...item, group: index < 3 ? "开场 / OPENING" : "主节目 / MAIN" }));
    const { workbench, keys } = await booted(cues);
    workbench.setGroupFilter("开场 / OPENING");
    workbench.dragStart(1);
    workbench.dropOn("end");
    expect(keys()).toEqual([2, 3, 1, 4, 5]);
  });
});

describe("selecting and launching by click", () => {
  test("a click selects, focuses and moves the kept cursor; a double-click launches with cardLaunch off", async () => {
    const { workbench, shell, byKey } = await booted();
    workbench.selectCue(byKey(3), plain, false);
    expect(workbench.getState()).toMatchObject({ selection: [3], focusedKey: 3, anchor: 3, keptCursor: 1000 });
    expect(shell.callsOf("launch_cue")).toEqual([]);
    workbench.selectCue(byKey(3), plain, true);
    await settle();
    expect(shell.callsOf("launch_cue").map((call) => [call.args.cue, call.args.play])).toEqual([[3, true]]);
  });

  test("with cardLaunch on each click launches; modifiers and the edit page never do", async () => {
    const settings = copySettings(defaultSettings);
    settings.ui.cardLaunch = true;
    const { workbench, shell, byKey } = await booted(five, settings);
    workbench.selectCue(byKey(2), plain, false);
    workbench.selectCue(byKey(2), plain, true);
    workbench.selectCue(byKey(4), { ...plain, shiftKey: true }, false);
    workbench.setPage("edit");
    workbench.selectCue(byKey(5), plain, false);
    await settle();
    expect(shell.callsOf("launch_cue").map((call) => call.args.cue)).toEqual([2]);
  });

  test("Shift-click with no anchor selects only the clicked card and leaves the anchor unset", async () => {
    const { workbench, byKey } = await booted();
    workbench.selectCue(byKey(2), { ...plain, shiftKey: true }, false);
    workbench.selectCue(byKey(4), { ...plain, shiftKey: true }, false);
    expect(workbench.getState()).toMatchObject({ selection: [4], anchor: null, focusedKey: 4 });
  });

  test("a new search empties the selection but keeps the focus; losing the focus empties it", async () => {
    const { workbench, byKey } = await booted();
    workbench.selectCue(byKey(2), plain, false);
    workbench.selectCue(byKey(3), { ...plain, ctrlKey: true }, false);
    workbench.setSearch("cue");
    expect(workbench.getState()).toMatchObject({ selection: [], focusedKey: 3 });
    workbench.selectAll();
    expect(workbench.getState()).toMatchObject({ selection: [1, 2, 3, 4, 5], focusedKey: 1 });
    workbench.marqueeStart(0, 0, plain);
    workbench.marqueeEnd();
    expect(workbench.getState()).toMatchObject({ selection: [], focusedKey: null, anchor: null });
  });
});

describe("the marquee", () => {
  const card = (key: number, left: number) => ({ key, edges: { left, top: 100, right: left + 100, bottom: 200 } });
  const layout = [card(1, 0), card(2, 110), card(3, 220)];

  test("a move under 5 px is a click; past it the overlapped cards join the base", async () => {
    const { workbench } = await booted();
    workbench.selectCue(workbench.getState().cues[4]!, plain, false);
    workbench.marqueeStart(150, 250, { ...plain, ctrlKey: true });
    expect(workbench.marqueeMove(152, 252, layout)).toBe(false);
    expect(workbench.getState().marquee?.active).toBe(false);
    expect(workbench.marqueeMove(230, 150, layout)).toBe(true);
    expect(workbench.getState()).toMatchObject({ selection: [5, 2, 3], marquee: { rect: { left: 150, top: 150, width: 80, height: 100 } } });
    workbench.marqueeEnd();
    expect(workbench.getState()).toMatchObject({ selection: [5, 2, 3], focusedKey: 5, anchor: 5, marquee: null });
  });

  test("no marquee starts during a long operation", async () => {
    const { workbench, shell } = await booted();
    const tones: Deferred<unknown> = deferred();
    shell.handlers.diagnostic_audio = () => tones.promise;
    void workbench.loadRouteTones();
    expect(workbench.marqueeStart(0, 0, plain)).toBe(false);
    tones.resolve([]);
    await settle();
  });
});

describe("the view switch", () => {
  test("shows the new view at once and takes the saved settings", async () => {
    const { workbench, shell } = await booted();
    const saved = copySettings(defaultSettings);
    saved.ui.cardSize = "list";
    shell.handlers.save_view = () => saved;
    workbench.switchView("list");
    expect(workbench.getState().cardView).toBe("list");
    await settle();
    expect(shell.callsOf("save_view").map((call) => call.args)).toEqual([{ size: "list" }]);
    expect(workbench.getState().applied.ui.cardSize).toBe("list");
    expect(workbench.getState().draft).not.toBe(workbench.getState().applied);
  });

  test("a refused save steps back; a switch queued behind it still shows its own view", async () => {
    const { workbench, shell } = await booted();
    const replies: Array<Deferred<unknown>> = [];
    shell.handlers.save_view = () => {
      const reply = deferred();
      replies.push(reply);
      return reply.promise;
    };
    workbench.switchView("large");
    workbench.switchView("small");
    expect(workbench.getState().cardView).toBe("small");
    await settle();
    replies[0]!.reject("设置文件无法写入");
    await settle();
    expect(workbench.getState()).toMatchObject({ cardView: "medium", errorText: "设置文件无法写入" });
    const saved = copySettings(defaultSettings);
    saved.ui.cardSize = "small" satisfies CardSize;
    replies[1]!.resolve(saved);
    await settle();
    expect(workbench.getState()).toMatchObject({ cardView: "small", applied: { ui: { cardSize: "small" } } });
  });
});

describe("played marks", () => {
  test("a cue is marked when it starts playing, or when it first shows up past its IN", async () => {
    const { workbench, engine } = await booted();
    engine.audio = outputStatus({ cueId: 2, frame: 1000 });
    await poll();
    expect([...workbench.getState().playedKeys]).toEqual([]);
    engine.audio = outputStatus({ cueId: 2, frame: 1200, playing: true });
    await poll();
    engine.audio = outputStatus({ cueId: 3, frame: 5000 });
    await poll();
    expect([...workbench.getState().playedKeys]).toEqual([2, 3]);
    workbench.clearPlayed();
    expect([...workbench.getState().playedKeys]).toEqual([]);
    // The same cue, still paused where it was, is no new observation.
    await poll();
    expect([...workbench.getState().playedKeys]).toEqual([]);
  });
});

describe("the cue menu", () => {
  test("on a card selects it alone unless selected, focuses it and keeps inside the window", async () => {
    const { workbench, byKey } = await booted();
    vi.stubGlobal("window", { innerWidth: 1480, innerHeight: 960 });
    workbench.selectAll();
    workbench.openCueMenu(byKey(3), 1400, 900);
    expect(workbench.getState()).toMatchObject({ selection: [1, 2, 3, 4, 5], focusedKey: 3, cueMenu: { key: 3, x: 1270, y: 500 } });
    workbench.openAreaMenu(20, 900);
    expect(workbench.getState().cueMenu).toEqual({ key: 0, x: 20, y: 740 });
    workbench.openCueMenu(byKey(4), 10, 2);
    expect(workbench.getState()).toMatchObject({ cueMenu: { key: 4, x: 10, y: 8 } });
    vi.unstubAllGlobals();
  });

  test("on a card closes when the focus moves to another cue, so its items never act on a cue it does not name", async () => {
    const { workbench, byKey } = await booted();
    vi.stubGlobal("window", { innerWidth: 1480, innerHeight: 960 });
    workbench.openCueMenu(byKey(2), 100, 100);
    workbench.stepFocus(1);
    expect(workbench.getState()).toMatchObject({ focusedKey: 3, cueMenu: null });
    workbench.openCueMenu(byKey(3), 100, 100);
    workbench.selectAll();
    expect(workbench.getState().cueMenu).toBeNull();
    workbench.openAreaMenu(20, 20);
    workbench.stepFocus(1);
    expect(workbench.getState().cueMenu).toMatchObject({ key: 0 });
    vi.unstubAllGlobals();
  });
});
