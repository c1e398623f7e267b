import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { copySettings, defaultSettings, type Settings } from "../../src/native/Settings";
import type { Cue } from "../../src/show/ShowDocument";
import { validateShowDocument } from "../../src/show/validateShowDocument";
import { asset, cue } from "../support/showFixtures";
import { nativeFailure, type Handler } from "../support/fakeShell";
import { freshWorkbench, outputStatus, showRig } from "../support/workbenchRig";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

const main = "lumetra.show.v1";
const backup = "lumetra.show.v1.backup";
const fileKey = "lumetra.show.v1.file";
const settle = () => vi.advanceTimersByTimeAsync(0);
const wait = (ms: number) => vi.advanceTimersByTimeAsync(ms);

const cues = [1, 2, 3].map((key) => cue(key, { asset: asset({ id: 0, path: `/media/${key}.wav` }) }));

function settingsWith(playback: Partial<Settings["playback"]>): Settings {
  const settings = copySettings(defaultSettings);
  settings.playback = { ...settings.playback, ...playback };
  return settings;
}

async function booted(options: { settings?: Settings; stored?: Record<string, string>; extra?: Record<string, Handler> } = {}) {
  const rig = showRig(cues, options.settings, options.extra);
  for (const [key, value] of Object.entries(options.stored ?? {})) rig.storage.values.set(key, value);
  const storedBefore = rig.storage.values.get(main);
  const workbench = await freshWorkbench(rig.shell, rig.storage);
  workbench.start();
  await settle();
  rig.storage.writes.splice(0);
  const mainWrites = () => rig.storage.writes.filter(([key]) => key === main);
  return { ...rig, workbench, storedBefore, mainWrites };
}

/** An edit of no cue: a new group. */
function addGroup(workbench: Awaited<ReturnType<typeof booted>>["workbench"], name: string) {
  workbench.openGroupDialog(null);
  workbench.setGroupDialogValue(name);
  workbench.saveGroup();
}

/** An edit that records an undo step: the focused cue moves to another group. */
function edit(workbench: Awaited<ReturnType<typeof booted>>["workbench"], step: number) {
  workbench.updateSelectedCue({ group: step % 2 === 0 ? "返场 / ENCORE" : "开场 / OPENING" });
}

describe("autosave", () => {
  test("ten edits 100 ms apart store the show once, 350 ms after the last", async () => {
    const { workbench, mainWrites } = await booted();
    for (let step = 0; step < 10; step++) {
      edit(workbench, step);
      await wait(100);
    }
    expect(mainWrites()).toHaveLength(0);
    await wait(249);
    expect(mainWrites()).toHaveLength(0);
    await wait(1);
    expect(mainWrites()).toHaveLength(1);
    const stored = validateShowDocument(mainWrites()[0]![1]);
    expect(stored?.cues[0]?.group).toBe("开场 / OPENING");
    expect(mainWrites()[0]![1]).not.toContain("\n");
  });

  test("a flush stores a pending autosave at once and leaves nothing pending; without an edit it writes nothing", async () => {
    const { workbench, mainWrites } = await booted();
    workbench.flushAutosave();
    expect(mainWrites()).toHaveLength(0);
    edit(workbench, 0);
    workbench.flushAutosave();
    expect(mainWrites()).toHaveLength(1);
    expect(validateShowDocument(mainWrites()[0]![1])?.cues[0]?.group).toBe("返场 / ENCORE");
    await wait(1000);
    expect(mainWrites()).toHaveLength(1);
  });

  test("a show without a name of its own is stored under the first 80 characters of a longer project name", async () => {
    const settings = copySettings(defaultSettings);
    settings.ui.projectName = "Spring Tour 2026 - Main Hall - Evening Performance - Act I and Act II - Final Dress";
    const { workbench, mainWrites } = await booted({ settings });
    edit(workbench, 0);
    await wait(350);
    expect(mainWrites()).toHaveLength(1);
    expect(validateShowDocument(mainWrites()[0]![1])?.name).toBe(settings.ui.projectName.slice(0, 80));
    expect(workbench.getState().errorText).toBe("");
  });

  test("a cue whose source is gone at start keeps its place in the show stored after an edit", async () => {
    const gone = cue(9, { asset: asset({ id: 0, path: "/media/unmounted.wav" }) });
    const show = JSON.stringify({ version: 1, groups: ["开场 / OPENING", "主节目 / MAIN", "返场 / ENCORE"], cues: [cues[0], gone, cues[1], cues[2]] });
    const { workbench, mainWrites } = await booted({ stored: { [main]: show } });
    expect(workbench.getState().offline.map((item) => item.key)).toEqual([9]);
    edit(workbench, 0);
    await wait(350);
    expect(validateShowDocument(mainWrites()[0]![1])?.cues.map((item) => item.key)).toEqual([1, 9, 2, 3]);
  });

  test("a restored show is not written back until the first edit", async () => {
    const { mainWrites } = await booted();
    await wait(2000);
    expect(mainWrites()).toHaveLength(0);
  });

  test("with autosave off edits write nothing, and saving still writes the main key", async () => {
    const { workbench, storage, mainWrites, shell } = await booted({
      settings: settingsWith({ autosave: false }),
      extra: { "plugin:dialog|save": () => "/shows/春.lumetra", write_show: () => null },
    });
    edit(workbench, 0);
    await wait(1000);
    expect(mainWrites()).toHaveLength(0);
    await workbench.saveShowFile(false);
    expect(shell.callsOf("write_show")[0]!.args.path).toBe("/shows/春.lumetra");
    expect(storage.values.get(main)).toBe(shell.callsOf("write_show")[0]!.args.data);
  });

  test.each([
    ["a valid stored show is copied to the backup key once per page load", true],
    ["a stored show that does not validate is not copied, and is overwritten", false],
  ])("%s", async (_, valid) => {
    const stored: Record<string, string> = valid ? {} : { [main]: "{\"version\":2}", [backup]: "older" };
    const { workbench, storage, storedBefore } = await booted({ stored });
    addGroup(workbench, "彩排");
    await wait(350);
    expect(storage.values.get(backup)).toBe(valid ? storedBefore : "older");
    expect(validateShowDocument(storage.values.get(main))).not.toBeNull();
    const firstAutosave = storage.values.get(main);
    addGroup(workbench, "加演");
    await wait(350);
    expect(storage.values.get(backup)).toBe(valid ? storedBefore : "older");
    expect(storage.values.get(main)).not.toBe(firstAutosave);
  });

  test("a storage failure shows in the error line and keeps the stored show", async () => {
    const { workbench, storage, storedBefore } = await booted();
    storage.setItem = () => {
      throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
    };
    edit(workbench, 0);
    await wait(350);
    expect(workbench.getState().errorText).toBe("自动保存失败：QuotaExceededError: The quota has been exceeded.");
    expect(storage.values.get(main)).toBe(storedBefore);
  });
});

describe("restore and the path key", () => {
  test.each([
    ["restoreShow on takes the stored path as the show path", true, "/shows/old.lumetra"],
    ["restoreShow off removes the path key once ready", false, null],
  ])("%s", async (_, restoreShow, path) => {
    const { workbench, storage } = await booted({
      settings: settingsWith({ restoreShow }),
      stored: { [fileKey]: "/shows/old.lumetra" },
    });
    expect(workbench.getState().showPath).toBe(path);
    expect(workbench.getState().cues).toHaveLength(restoreShow ? 3 : 0);
    expect(storage.values.get(fileKey) ?? null).toBe(path);
  });
});

describe("undo", () => {
  test("after 31 recorded edits undo goes back 30 of them", async () => {
    const { workbench } = await booted();
    for (let step = 0; step < 31; step++) edit(workbench, step);
    expect(workbench.getState().undoStack).toHaveLength(30);
    for (let step = 0; step < 31; step++) workbench.undo();
    // The first edit cannot be undone: the focused cue stays in the group it gave.
    expect(workbench.getState().cues[0]!.group).toBe("返场 / ENCORE");
    expect(workbench.getState().undoStack).toHaveLength(0);
  });

  test("undo after a region edit brings the cue back under its old key and sends nothing", async () => {
    const { workbench, shell } = await booted();
    workbench.updateSelectedCue({ region: { start: 10, end: 4000, fadeIn: 0, fadeOut: 0 } });
    expect(workbench.getState().cues[0]!.key).not.toBe(1);
    shell.clear();
    workbench.undo();
    expect(workbench.getState().cues.map((item) => item.key)).toEqual([1, 2, 3]);
    expect(workbench.getState().focusedKey).toBe(1);
    expect(shell.commands().filter((command) => command !== "workspace_status")).toEqual([]);
  });

  test("undo under a group filter shows every cue with the first one focused and the only one selected", async () => {
    const { workbench } = await booted();
    edit(workbench, 0);
    workbench.setGroupFilter(workbench.getState().cues[1]!.group);
    workbench.undo();
    expect(workbench.getState()).toMatchObject({ groupFilter: "全部 Cue", focusedKey: 1, selection: [1] });
  });

  test("undo with the search active clears it, so the cue it focuses and selects is in sight", async () => {
    const { workbench } = await booted();
    edit(workbench, 0);
    workbench.setSearch(workbench.getState().cues[1]!.name);
    workbench.undo();
    expect(workbench.getState()).toMatchObject({ search: "", focusedKey: 1, selection: [1] });
  });

  test("undo is refused while the engine plays", async () => {
    const { workbench, engine } = await booted();
    edit(workbench, 0);
    engine.audio = outputStatus({ cueId: 2, playing: true });
    await wait(60);
    workbench.undo();
    expect(workbench.getState().undoStack).toHaveLength(1);
  });
});

describe("saving", () => {
  test("save as writes the indented document, makes the path the show path and the path key", async () => {
    const { workbench, storage, shell } = await booted({
      extra: { "plugin:dialog|save": () => "/shows/新.lumetra", write_show: () => null },
    });
    await workbench.saveShowFile(true);
    const written = String(shell.callsOf("write_show")[0]!.args.data);
    expect(written).toContain('\n  "version": 1');
    expect(shell.callsOf("plugin:dialog|save")[0]!.args).toMatchObject({ options: { defaultPath: "我的演出.lumetra" } });
    expect(workbench.getState().showPath).toBe("/shows/新.lumetra");
    expect(storage.values.get(fileKey)).toBe("/shows/新.lumetra");
    expect(storage.values.get(main)).toBe(written);
    expect(workbench.getState().noticeText).toBe("工程已保存：/shows/新.lumetra。工程引用原始素材，请保留素材路径。");
    expect(workbench.getState().saving).toBe(false);
  });

  test.each<[string, Record<string, Handler>, string]>([
    ["a cancelled dialog changes nothing", { "plugin:dialog|save": () => null, write_show: () => null }, ""],
    [
      "a refused write is shown and changes nothing",
      { "plugin:dialog|save": () => "/shows/x.lumetra", write_show: () => nativeFailure("无法写入演出文件") },
      "无法写入演出文件",
    ],
  ])("%s", async (_, extra, error) => {
    const { workbench, storage, storedBefore } = await booted({ extra });
    await workbench.saveShowFile(true);
    expect(workbench.getState().errorText).toBe(error);
    expect(workbench.getState().showPath).toBeNull();
    expect(storage.values.get(main)).toBe(storedBefore);
    expect(storage.values.has(fileKey)).toBe(false);
  });
});

describe("opening a show file", () => {
  const shared = (key: number) => cue(key, { asset: asset({ id: 9, path: "/media/shared.wav" }) });
  const fileCues: Cue[] = [
    ...[1, 2, 3, 4, 5].map((key) => shared(5_000_000_000_000_000 + key)),
    cue(7, { asset: asset({ id: 9, path: null }) }),
    cue(8, { asset: asset({ id: 9, path: "/media/changed.wav" }) }),
  ];
  const fileText = JSON.stringify({ version: 1, name: "巡演", queue: [7, 8], groups: ["开场 / OPENING", "主节目 / MAIN"], cues: fileCues }, null, 2);

  function opener(data: string, imports: Record<string, unknown> = {}) {
    return {
      "plugin:dialog|open": () => "/shows/巡演.lumetra",
      read_show: () => data,
      import_audio: (args: Record<string, unknown>) =>
        imports[String(args.path)] ?? { ...asset({ id: 42, path: String(args.path) }), frames: String(args.path).includes("changed") ? 10 : 480000 },
    };
  }

  test("replaces the show: one import per path, offline cues kept, backup and main key written, keys reserved", async () => {
    const { workbench, shell, storage, storedBefore } = await booted({ extra: opener(fileText) });
    workbench.copyCues();
    edit(workbench, 0);
    shell.clear();
    await workbench.openShowFile();
    const state = workbench.getState();
    expect(shell.callsOf("import_audio").map((call) => call.args.path)).toEqual(["/media/shared.wav", "/media/changed.wav"]);
    expect(new Set(state.cues.map((item) => item.asset))).toHaveLength(1);
    expect(state.cues).toHaveLength(5);
    expect(state.offline.map((item) => item.key)).toEqual([7, 8]);
    expect(shell.commands()).toContain("transport");
    expect(storage.values.get(main)).toBe(fileText);
    expect(validateShowDocument(storage.values.get(backup))?.cues).toHaveLength(3);
    expect(storage.values.get(backup)).not.toBe(storedBefore);
    expect(storage.values.get(fileKey)).toBe("/shows/巡演.lumetra");
    expect(state).toMatchObject({ showName: "巡演", exportQueue: [7, 8], undoStack: [], cueClipboard: [], changed: true });
    expect(state.focusedKey).toBe(fileCues[0]!.key);
    expect(state.noticeText).toBe("已打开工程：5 条素材，2 条缺失或改变的素材已保留引用");
    expect(state.longOperation || state.saving).toBe(false);
    const { nextCueKey } = await import("../../src/show/cueKeys");
    expect(nextCueKey(0)).toBeGreaterThan(5_000_000_000_000_005);
  });

  test("cues whose source is gone keep their places in the show written back, also once a neighbour is deleted", async () => {
    const at = (key: number, path: string) => cue(key, { asset: asset({ id: 9, path }) });
    const order = [1, 2, 3, 4, 5].map((key) => at(key, key % 2 === 0 ? "/media/gone.wav" : "/media/here.wav"));
    const text = JSON.stringify({ version: 1, groups: ["主节目 / MAIN"], cues: order });
    const importOrFail = (args: Record<string, unknown>) =>
      args.path === "/media/gone.wav" ? nativeFailure("No such file or directory (os error 2)") : asset({ id: 42, path: String(args.path) });
    const { workbench, shell, storage } = await booted({ extra: { ...opener(text), import_audio: importOrFail, write_show: () => null } });
    const written = async () => {
      shell.clear();
      await workbench.saveShowFile(false);
      return validateShowDocument(String(shell.callsOf("write_show")[0]!.args.data))?.cues.map((item) => item.key);
    };
    await workbench.openShowFile();
    expect(workbench.getState().cues.map((item) => item.key)).toEqual([1, 3, 5]);
    expect(await written()).toEqual([1, 2, 3, 4, 5]);

    // Cue 4 followed cue 3: with 3 deleted it goes before the cue it preceded.
    workbench.selectCue(workbench.getState().cues[1]!, { ctrlKey: false, metaKey: false, shiftKey: false }, false);
    workbench.deleteSelection();
    expect(await written()).toEqual([1, 2, 4, 5]);
    await wait(350);
    expect(validateShowDocument(storage.values.get(main))?.cues.map((item) => item.key)).toEqual([1, 2, 4, 5]);
  });

  test("an offline cue stays between its neighbours when both take new keys, by an edit and by a split", async () => {
    const order = [cue(1, { asset: asset({ id: 9, path: "/media/here.wav" }) }), cue(2, { asset: asset({ id: 9, path: "/media/gone.wav" }) }),
      cue(3, { asset: asset({ id: 9, path: "/media/here.wav" }) })];
    const text = JSON.stringify({ version: 1, groups: ["主节目 / MAIN"], cues: order });
    const importOrFail = (args: Record<string, unknown>) =>
      args.path === "/media/gone.wav" ? nativeFailure("No such file or directory (os error 2)") : asset({ id: 42, path: String(args.path) });
    const { workbench, shell } = await booted({ extra: { ...opener(text), import_audio: importOrFail, write_show: () => null } });
    await workbench.openShowFile();
    const click = (index: number) =>
      workbench.selectCue(workbench.getState().cues[index]!, { ctrlKey: false, metaKey: false, shiftKey: false }, false);
    click(0);
    workbench.updateSelectedCue({ region: { start: 100, end: 400000, fadeIn: 0, fadeOut: 0 } });
    click(1);
    workbench.seek(200000);
    await settle();
    workbench.splitSelected();
    const [first, partA, partB] = workbench.getState().cues.map((item) => item.key);
    shell.clear();
    await workbench.saveShowFile(false);
    const written = validateShowDocument(String(shell.callsOf("write_show")[0]!.args.data))?.cues.map((item) => item.key);
    expect(written).toEqual([first, 2, partA, partB]);
  });

  test("a show whose indented text would pass the show file's 4 MiB is written compact", async () => {
    const note = "备".repeat(500);
    const many = Array.from({ length: 1700 }, (_, index) => ({ ...shared(7_000_000_000_000_000 + index), name: "名".repeat(160), note }));
    const large = JSON.stringify({ version: 1, groups: ["主节目 / MAIN"], cues: many });
    const { workbench, shell } = await booted({ extra: { ...opener(large), write_show: () => null } });
    await workbench.openShowFile();
    await workbench.saveShowFile(false);
    const data = String(shell.callsOf("write_show")[0]!.args.data);
    const bytes = (value: string) => new TextEncoder().encode(value).length;
    expect(bytes(JSON.stringify(JSON.parse(data), null, 2))).toBeGreaterThan(4 * 1024 * 1024);
    expect(bytes(data)).toBeLessThanOrEqual(4 * 1024 * 1024);
    expect(validateShowDocument(data)?.cues).toHaveLength(1700);
  });

  test("with room for one copy of a large show, its backup gives way on opening it and before an install", async () => {
    const many = Array.from({ length: 300 }, (_, index) => shared(6_000_000_000_000_000 + index));
    const large = JSON.stringify({ version: 1, name: "巡演", groups: ["主节目 / MAIN"], cues: many }, null, 2);
    const { workbench, storage } = await booted({ extra: { ...opener(large), write_show: () => null } });
    // The web view's storage holds about one copy of this show.
    const quota = large.length + 200;
    const put = storage.setItem.bind(storage);
    storage.setItem = (key: string, value: string) => {
      const others = [...storage.values].filter(([other]) => other !== key);
      if (others.reduce((sum, [other, text]) => sum + other.length + text.length, key.length + value.length) > quota) {
        throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
      }
      put(key, value);
    };
    await workbench.openShowFile();
    expect(workbench.getState().errorText).toBe("");
    expect(workbench.getState().cues).toHaveLength(300);
    expect(storage.values.get(main)).toBe(large);
    expect(storage.values.has(backup)).toBe(false);

    const snapshot = await workbench.saveBeforeInstall();
    expect(workbench.getState().errorText).toBe("");
    expect(snapshot).not.toBeNull();
    expect(storage.values.get(main)).toBe(snapshot);
  });

  test("a file name over 80 characters names the show by its first 80, says so, and the show still saves", async () => {
    const longPath = `/shows/${"长".repeat(192)}.lumetra`;
    const unnamed = JSON.stringify({ version: 1, groups: ["开场 / OPENING", "主节目 / MAIN"], cues: fileCues.slice(0, 1) });
    const { workbench, shell } = await booted({
      extra: { ...opener(unnamed), "plugin:dialog|open": () => longPath, write_show: () => null },
    });
    await workbench.openShowFile();
    expect(workbench.getState().showName).toBe("长".repeat(80));
    expect(workbench.getState().noticeText).toBe("已打开工程：1 条素材；文件名超过 80 个字符，工程名称只取前 80 个字符");
    await workbench.saveShowFile(false);
    expect(workbench.getState().errorText).toBe("");
    const written = shell.callsOf("write_show")[0]!.args;
    expect(written.path).toBe(longPath);
    expect(validateShowDocument(String(written.data))?.name).toBe("长".repeat(80));
  });

  test("the autosave 350 ms after an open replaces the file's text with the compact document", async () => {
    const { workbench, storage } = await booted({ extra: opener(fileText) });
    await workbench.openShowFile();
    await wait(350);
    const stored = storage.values.get(main)!;
    expect(stored).not.toContain("\n");
    // The cue without a path is not written; the changed source's cue is kept.
    expect(validateShowDocument(stored)?.cues.map((item) => item.key)).toEqual([...fileCues.slice(0, 5), fileCues[6]!].map((item) => item.key));
  });

  test.each<[string, string, string]>([
    ["an invalid file", "{\"version\":1}", "Error: 工程数据无效，当前工程保持不变"],
    ["a text that is no JSON", "not json", "Error: 工程数据无效，当前工程保持不变"],
  ])("%s is refused and the show stays", async (_, data, error) => {
    const { workbench, storage, storedBefore } = await booted({ extra: opener(data) });
    await workbench.openShowFile();
    expect(workbench.getState().errorText).toBe(error);
    expect(workbench.getState().cues.map((item) => item.key)).toEqual([1, 2, 3]);
    expect(storage.values.get(main)).toBe(storedBefore);
    expect(workbench.getState().saving).toBe(false);
  });

  test.each<[string, number, boolean]>([
    ["the same clip keeps its key and GO resumes it", 0, true],
    ["a clip whose file was rendered anew gets a key of its own and GO launches it", 43, false],
  ])("with a cue paused in the engine, %s", async (_, reimportedId, resumes) => {
    const held = cues[1]!;
    const data = JSON.stringify({ version: 1, queue: [held.key], groups: ["开场 / OPENING", "主节目 / MAIN", "返场 / ENCORE"], cues: cues.slice(1) });
    const imports: Record<string, unknown> = Object.fromEntries(cues.map((item) => [item.asset.path, item.asset]));
    const { workbench, engine, shell } = await booted({ extra: opener(data, imports) });
    engine.audio = outputStatus({ cueId: held.key, frame: 20000 });
    await wait(60);
    imports[held.asset.path!] = { ...held.asset, id: reimportedId };
    await workbench.openShowFile();
    const opened = workbench.getState().cues[0]!;
    expect(opened.key === held.key).toBe(resumes);
    expect(workbench.getState().exportQueue).toEqual([opened.key]);
    shell.clear();
    workbench.go();
    await settle();
    const sent = shell.calls.filter((call) => call.command === "launch_cue" || call.command === "transport");
    expect(sent.map((call) => call.args.action ?? call.args.cue)).toEqual([resumes ? "play" : opened.key]);
  });

  test("opening while a clip plays does nothing", async () => {
    const { workbench, engine, shell } = await booted({ extra: opener(fileText) });
    engine.audio = outputStatus({ cueId: 1, playing: true });
    await wait(60);
    shell.clear();
    await workbench.openShowFile();
    expect(shell.callsOf("plugin:dialog|open")).toHaveLength(0);
  });
});

describe("before an update install", () => {
  test.each<[string, string | null, Record<string, Handler>, string]>([
    ["without a show path the stored show is replaced and no file is written", null, {}, ""],
    ["with a show path the file is written too", "/shows/a.lumetra", { write_show: () => null }, ""],
    [
      "a refused file write stops the install",
      "/shows/a.lumetra",
      { write_show: () => nativeFailure("磁盘已满") },
      "升级前保存失败，未退出软件：磁盘已满",
    ],
  ])("%s", async (_, path, extra, error) => {
    const { workbench, storage, shell, storedBefore } = await booted({
      extra,
      stored: path === null ? { [main]: "not a show" } : { [fileKey]: path },
    });
    const before = storage.values.get(main);
    const snapshot = await workbench.saveBeforeInstall();
    expect(workbench.getState().errorText).toBe(error);
    // The previous stored text is kept as the backup unchecked.
    expect(storage.values.get(backup)).toBe(path === null ? "not a show" : storedBefore);
    expect(storage.values.get(main)).not.toBe(before);
    expect(snapshot).toBe(error === "" ? storage.values.get(main) : null);
    expect(shell.callsOf("write_show").map((call) => call.args.path)).toEqual(path === null ? [] : [path]);
  });
});
