import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { renameCue, rekeyCues, setCueNote } from "../../src/show/cueText";
import type { Cue } from "../../src/show/ShowDocument";
import { asset, cue } from "../support/showFixtures";
import { freshWorkbench, outputStatus, showRig } from "../support/workbenchRig";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

const settle = () => vi.advanceTimersByTimeAsync(0);

describe("name and note rules", () => {
  const source = cue(1, { name: "Overture", note: "lights" });

  test.each<[string, string, string | null]>([
    // text, new name or failure
    ["  Finale  ", "Finale", null],
    ["   ", "", "请输入素材名称"],
    ["x".repeat(161), "", "素材名称最多 160 个字符"],
    ["a\nb", "", "素材名称不能包含换行或控制字符"],
    ["a\u0085b", "", "素材名称不能包含换行或控制字符"],
  ])("renameCue(%j)", (text, name, failure) => {
    const result = renameCue(source, text);
    expect(result).toEqual(failure === null ? { ok: true, value: { ...source, name } } : { ok: false, message: failure });
  });

  test("renaming to the same name after trimming returns the same cue", () => {
    expect(renameCue(source, " Overture ")).toEqual({ ok: true, value: source });
    expect((renameCue(source, " Overture ") as { value: Cue }).value).toBe(source);
  });

  test.each<[string, string | undefined | "same", string | null]>([
    ["a\r\nb\rc", "a\nb\nc", null],
    [" \n\t \r\n", undefined, null],
    ["  lights\n", "same", null],
    ["tab\tok", "tab\tok", null],
    ["x".repeat(501), undefined, "演出备注最多 500 个字符"],
    ["bell\u0007", undefined, "演出备注不能包含不可见控制字符"],
  ])("setCueNote(%j)", (text, note, failure) => {
    const result = setCueNote(source, text);
    if (failure !== null) return expect(result).toEqual({ ok: false, message: failure });
    if (!result.ok) throw new Error(result.message);
    if (note === "same") return expect(result.value).toBe(source);
    expect(result.value.note).toBe(note);
    expect("note" in result.value).toBe(note !== undefined);
  });

  test("rekeyCues draws keys outside the used ones and copies the region", () => {
    const copies = rekeyCues([source], "返场 / ENCORE", new Set());
    const used = new Set([copies[0]!.key + 1, copies[0]!.key + 2]);
    const again = rekeyCues([source, source], "开场 / OPENING", used);
    expect(again.map((item) => used.has(item.key))).toEqual([true, true]);
    expect(new Set(again.map((item) => item.key)).size).toBe(2);
    expect(again.every((item) => item.group === "开场 / OPENING" && item.region !== source.region)).toBe(true);
    expect(again.every((item) => item.region.start === source.region.start)).toBe(true);
  });
});

const showCues = [1, 2, 3].map((key) =>
  cue(key, { asset: asset({ id: 0, path: `/media/${key}.wav` }), region: { start: 100, end: 48000, fadeIn: 0, fadeOut: 0 } }),
);

async function booted(cues: Cue[] = showCues) {
  const rig = showRig(cues);
  const workbench = await freshWorkbench(rig.shell, rig.storage);
  workbench.start();
  await settle();
  rig.shell.clear();
  return { ...rig, workbench };
}

describe("the text dialog", () => {
  test("a changed name is committed with an undo step; the same name closes without one", async () => {
    const { workbench } = await booted();
    workbench.openCueTextDialog(workbench.getState().cues[1]!, "name");
    expect(workbench.getState()).toMatchObject({ textDialog: { key: 2, mode: "name" }, focusedKey: 2, selection: [2] });
    expect(workbench.saveCueText(" cue 2 ")).toBeNull();
    expect(workbench.getState()).toMatchObject({ textDialog: null, undoStack: [] });
    workbench.openCueTextDialog(workbench.getState().cues[1]!, "name");
    expect(workbench.saveCueText("Finale")).toBeNull();
    expect(workbench.getState().cues[1]!.name).toBe("Finale");
    expect(workbench.getState().undoStack).toHaveLength(1);
  });

  test("a rule failure stays in the dialog; a note of blanks removes the note", async () => {
    const { workbench } = await booted([{ ...showCues[0]!, note: "门口" }, showCues[1]!]);
    workbench.openCueTextDialog(workbench.getState().cues[0]!, "note");
    expect(workbench.saveCueText("x".repeat(501))).toBe("演出备注最多 500 个字符");
    expect(workbench.getState().textDialog).not.toBeNull();
    expect(workbench.saveCueText(" \n \r\n")).toBeNull();
    expect("note" in workbench.getState().cues[0]!).toBe(false);
  });

  test("does not open while the engine plays", async () => {
    const { workbench, engine } = await booted();
    engine.audio = outputStatus({ cueId: 1, playing: true });
    await vi.advanceTimersByTimeAsync(60);
    workbench.openCueTextDialog(workbench.getState().cues[0]!, "name");
    expect(workbench.getState().textDialog).toBeNull();
  });
});

describe("groups", () => {
  async function saveGroup(workbench: Awaited<ReturnType<typeof booted>>["workbench"], oldName: string | null, value: string) {
    workbench.openGroupDialog(oldName);
    workbench.setGroupDialogValue(value);
    workbench.saveGroup();
  }

  test.each<[string, string | null, string, string]>([
    // case, old name, value, error
    ["empty", null, "   ", "分组名称不能为空或与其他分组重复"],
    ["the all filter", null, "全部 Cue", "分组名称不能为空或与其他分组重复"],
    ["another group's name", "开场 / OPENING", " 返场 / ENCORE ", "分组名称不能为空或与其他分组重复"],
    ["longer than 80", null, "x".repeat(81), "分组名称不能为空或与其他分组重复"],
  ])("refuses %s", async (_, oldName, value, error) => {
    const { workbench } = await booted();
    await saveGroup(workbench, oldName, value);
    expect(workbench.getState()).toMatchObject({ errorText: error, undoStack: [], changed: true });
    expect(workbench.getState().groups).toEqual(["开场 / OPENING", "主节目 / MAIN", "返场 / ENCORE"]);
  });

  test("a rename whose group an undo took away under the open dialog is refused and shows no group that is not there", async () => {
    const { workbench } = await booted();
    await saveGroup(workbench, null, "加演");
    workbench.openGroupDialog("加演");
    workbench.undo();
    workbench.setGroupDialogValue("终场");
    workbench.saveGroup();
    expect(workbench.getState().errorText).toBe("分组名称不能为空或与其他分组重复");
    expect(workbench.getState().groups).toEqual(["开场 / OPENING", "主节目 / MAIN", "返场 / ENCORE"]);
    expect(workbench.getState().groupFilter).toBe("全部 Cue");
  });

  test("a rename to its own name succeeds with an undo step; a rename moves every cue of the group", async () => {
    const { workbench } = await booted();
    await saveGroup(workbench, "主节目 / MAIN", "主节目 / MAIN");
    expect(workbench.getState()).toMatchObject({ errorText: "", groupDialog: null, groupFilter: "主节目 / MAIN" });
    expect(workbench.getState().undoStack).toHaveLength(1);
    await saveGroup(workbench, "主节目 / MAIN", " 正片 ");
    expect(workbench.getState().groups).toEqual(["开场 / OPENING", "正片", "返场 / ENCORE"]);
    expect(workbench.getState().cues.map((item) => item.group)).toEqual(["正片", "正片", "正片"]);
    expect(workbench.getState().groupFilter).toBe("正片");
  });

  test("a new group beyond 200 is refused", async () => {
    const { workbench } = await booted();
    for (let index = 3; index < 200; index++) await saveGroup(workbench, null, `组 ${index}`);
    expect(workbench.getState().groups).toHaveLength(200);
    await saveGroup(workbench, null, "组 200");
    expect(workbench.getState().errorText).toBe("每个演出最多保存 200 个节目分类");
    expect(workbench.getState().groups).toHaveLength(200);
  });
});

describe("delete, copy and paste", () => {
  test("deleting the selection removes its queue entries, leaves no focus and sends nothing to the engine", async () => {
    const { workbench, engine, shell } = await booted();
    engine.audio = outputStatus({ cueId: 1 });
    await vi.advanceTimersByTimeAsync(60);
    workbench.getState().exportQueue.push(1, 2, 3, 1);
    workbench.selectAll();
    workbench.selectCue(workbench.getState().cues[2]!, { ctrlKey: true, metaKey: false, shiftKey: false }, false);
    shell.clear();
    workbench.deleteSelection();
    const state = workbench.getState();
    expect(state.cues.map((item) => item.key)).toEqual([3]);
    expect(state.exportQueue).toEqual([3]);
    expect(state).toMatchObject({ focusedKey: null, selection: [] });
    expect(state.noticeText).toBe("已从演出移除 2 条素材，原始音频文件保留。可撤销恢复。");
    expect(shell.commands().filter((command) => command !== "workspace_status")).toEqual([]);
  });

  test("copies keep everything but key and group, land at the end and are selected", async () => {
    const { workbench } = await booted([{ ...showCues[0]!, note: "n", looped: true, colorMode: "custom", color: "#123456" }, showCues[1]!]);
    workbench.selectAll();
    expect(workbench.copyCues()).toBe(true);
    expect(workbench.pasteCues()).toBe(false);
    workbench.setGroupFilter("返场 / ENCORE");
    workbench.setSearch("cue");
    expect(workbench.pasteCues()).toBe(true);
    const state = workbench.getState();
    const copies = state.cues.slice(2);
    expect(copies.map(({ key: _key, group: _group, ...rest }) => rest)).toEqual(
      state.cues.slice(0, 2).map(({ key: _key, group: _group, ...rest }) => rest),
    );
    expect(copies.every((item) => item.group === "返场 / ENCORE" && item.key > 2)).toBe(true);
    expect(state).toMatchObject({ search: "", focusedKey: copies[0]!.key, selection: copies.map((item) => item.key) });
    expect(state.noticeText).toBe("已粘贴 2 条 Cue 到「返场 / ENCORE」。可撤销。");
  });

  test.each([
    [10, "粘贴后将超过每个演出 2000 条 Cue 的上限。", 1995],
    [5, "", 2000],
  ])("pasting %d cues into a show of 1995", async (count, error, after) => {
    const many = Array.from({ length: 1995 }, (_, index) => cue(index + 1, { asset: asset({ id: 0, path: "/media/a.wav" }) }));
    const { workbench } = await booted(many);
    workbench.selectCue(many[0]!, { ctrlKey: false, metaKey: false, shiftKey: false }, false);
    for (let index = 1; index < count; index++) {
      workbench.selectCue(many[index]!, { ctrlKey: true, metaKey: false, shiftKey: false }, false);
    }
    workbench.copyCues();
    workbench.setGroupFilter("主节目 / MAIN");
    expect(workbench.pasteCues()).toBe(true);
    expect(workbench.getState().errorText).toBe(error);
    expect(workbench.getState().cues).toHaveLength(after);
  });
});

describe("split", () => {
  test("every queue entry of the cue becomes its two parts, in order", async () => {
    const { workbench } = await booted();
    workbench.getState().exportQueue.push(1, 2, 1, 1);
    workbench.seek(20000);
    await settle();
    workbench.splitSelected();
    const [partA, partB] = workbench.getState().cues;
    expect(workbench.getState().exportQueue).toEqual([partA!.key, partB!.key, 2, partA!.key, partB!.key, partA!.key, partB!.key]);
    expect(workbench.getState().focusedKey).toBe(partA!.key);
  });

  test("the cursor on IN fails with the rule's text", async () => {
    const { workbench } = await booted();
    workbench.splitSelected();
    expect(workbench.getState().errorText).toBe("Error: 分割点必须位于 IN 与 OUT 之间");
  });
});
