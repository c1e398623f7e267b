import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { copySettings, defaultSettings } from "../../src/native/Settings";
import { asset, cue } from "../support/showFixtures";
import { createEventShell as createFakeShell, deferred, memoryStorage, nativeFailure, type Deferred } from "../support/fakeShell";
import { freshWorkbench, outputStatus, workspaceStatus } from "../support/workbenchRig";
import type { WorkspaceStatus } from "../../src/native/records";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

const settle = () => vi.advanceTimersByTimeAsync(0);

describe("start-up of the workbench", () => {
  test("outside the shell it is ready at once and asks nothing", async () => {
    const workbench = await freshWorkbench(null);
    workbench.start();
    expect(workbench.getState().ready).toBe(true);
    expect(workbench.conditions().engineUnavailable).toBe(true);
    expect(vi.getTimerCount()).toBe(0);
  });

  test("asks settings and output together, the status only after the output opened, then restores cue by cue", async () => {
    const replies = new Map<string, Deferred[]>();
    const reply = (command: string) => () => {
      const answer = deferred();
      replies.set(command, [...(replies.get(command) ?? []), answer]);
      return answer.promise;
    };
    const shell = createFakeShell({
      device_inventory: reply("device_inventory"),
      load_settings: reply("load_settings"),
      open_output: reply("open_output"),
      workspace_status: reply("workspace_status"),
      import_audio: reply("import_audio"),
    });
    const stored = [
      cue(1, { asset: asset({ path: "/a.wav" }) }),
      cue(2, { asset: asset({ path: null }) }),
      cue(3, { asset: asset({ path: "/b.wav" }) }),
      cue(4, { asset: asset({ path: "/a.wav" }) }),
    ];
    const storage = memoryStorage({
      "lumetra.show.v1": JSON.stringify({ version: 1, name: "Gala", groups: ["主节目 / MAIN"], cues: stored, queue: [3] }),
      "lumetra.show.v1.file": "/shows/gala.lumetra",
    });
    const workbench = await freshWorkbench(shell, storage);
    workbench.start();
    await settle();
    expect(shell.commands()).toEqual(["configure_media_controls", "device_inventory", "load_settings", "open_output"]);

    replies.get("open_output")![0]!.resolve(null);
    await settle();
    expect(shell.commands()).toEqual(["configure_media_controls", "device_inventory", "load_settings", "open_output", "workspace_status"]);
    replies.get("workspace_status")![0]!.resolve(workspaceStatus());
    await settle();
    expect(shell.callsOf("import_audio")).toEqual([]);

    replies.get("load_settings")![0]!.resolve(copySettings(defaultSettings));
    await settle();
    expect(shell.callsOf("import_audio").map((call) => call.args.path)).toEqual(["/a.wav"]);
    replies.get("import_audio")![0]!.resolve(asset({ id: 70, path: "/a.wav" }));
    await settle();
    expect(shell.callsOf("import_audio").map((call) => call.args.path)).toEqual(["/a.wav", "/b.wav"]);
    expect(workbench.getState().ready).toBe(false);
    replies.get("import_audio")![1]!.resolve(asset({ id: 71, path: "/b.wav", frames: 100 }));
    await settle();

    const state = workbench.getState();
    expect(state.ready).toBe(true);
    expect(state.cues.map((item) => [item.key, item.asset.id])).toEqual([[1, 70], [4, 70]]);
    expect(state.offline.map((item) => item.key)).toEqual([3]);
    expect(state.errorText).toBe("cue 3：Error: 源文件长度或采样率改变");
    expect(state.focusedKey).toBe(1);
    expect(state.showName).toBe("Gala");
    expect(state.showPath).toBe("/shows/gala.lumetra");
    expect(state.exportQueue).toEqual([3]);
    expect(shell.callsOf("import_audio")).toHaveLength(2);
    // The poll's first request follows the take-over at once.
    expect(shell.commands().at(-1)).toBe("workspace_status");
    expect(shell.callsOf("workspace_status")).toHaveLength(2);
  });

  test("failed settings and output become warnings in order; the poll starts anyway", async () => {
    const shell = createFakeShell({
      device_inventory: () => nativeFailure("设备枚举失败"),
      load_settings: () => nativeFailure("设置文件损坏"),
      open_output: () => nativeFailure("音频输出无法打开"),
      workspace_status: () => workspaceStatus(null),
    });
    const workbench = await freshWorkbench(shell);
    workbench.start();
    await settle();
    const state = workbench.getState();
    expect(state.ready).toBe(true);
    expect(state.applied).toEqual(defaultSettings);
    expect(state.errorText).toBe("设置文件损坏；音频输出无法打开");
    // No status request in start-up: the only one is the poll's, which finds no engine. The updater's client
    // starts once start-up has finished.
    expect(shell.commands()).toEqual([
      "configure_media_controls",
      "device_inventory",
      "load_settings",
      "open_output",
      "update_status",
      "update_health",
      "workspace_status",
    ]);
    expect(state.status).toEqual(workspaceStatus(null));
    expect(workbench.conditions().engineUnavailable).toBe(true);
  });

  test("the native start-up warning follows the cue warnings", async () => {
    const status: WorkspaceStatus = { ...workspaceStatus(), startupWarning: "解码组件缺失" };
    const shell = createFakeShell({
      device_inventory: () => ({ outputs: [], inputs: [], midi: { inputs: [], outputs: [] }, supportsVirtualMidi: true }),
      load_settings: () => copySettings(defaultSettings),
      open_output: () => null,
      workspace_status: () => status,
      import_audio: () => nativeFailure("文件不存在"),
    });
    const storage = memoryStorage({ "lumetra.show.v1": JSON.stringify({ version: 1, groups: ["主节目 / MAIN"], cues: [cue(8)] }) });
    const workbench = await freshWorkbench(shell, storage);
    workbench.start();
    await settle();
    expect(workbench.getState().errorText).toBe("cue 8：文件不存在；解码组件缺失");
    expect(workbench.getState().inventory.supportsVirtualMidi).toBe(true);
  });

  test("takes over the settings: volume, card view and a draft of its own", async () => {
    const settings = copySettings(defaultSettings);
    settings.playback.volume = 0.425;
    settings.ui.cardSize = "list";
    const shell = createFakeShell({
      device_inventory: () => nativeFailure("x"),
      load_settings: () => settings,
      open_output: () => null,
      workspace_status: () => workspaceStatus(),
    });
    const storage = memoryStorage({ "lumetra.show.v1": JSON.stringify({ version: 1, groups: ["Only"], cues: [] }) });
    settings.playback.restoreShow = false;
    const workbench = await freshWorkbench(shell, storage);
    workbench.start();
    await settle();
    const state = workbench.getState();
    expect(state.masterVolume).toBe(43);
    expect(state.cardView).toBe("list");
    expect(state.groups).toEqual(["开场 / OPENING", "主节目 / MAIN", "返场 / ENCORE"]);
    expect(state.showPath).toBeNull();
    expect(state.draft).toEqual(state.applied);
    expect(state.draft).not.toBe(state.applied);
  });

  test("focuses the first cue, or the cue the engine already holds when the page is loaded again under it", async () => {
    const stored = [cue(1, { asset: asset({ path: "/a.wav" }) }), cue(2, { asset: asset({ path: "/b.wav" }) })];
    for (const [held, focused] of [[0, 1], [2, 2], [9, 1]] as const) {
      const shell = createFakeShell({
        device_inventory: () => nativeFailure("x"),
        load_settings: () => copySettings(defaultSettings),
        open_output: () => null,
        workspace_status: () => workspaceStatus(outputStatus({ cueId: held, frame: 4800, playing: held !== 0 })),
        import_audio: (args) => asset({ path: String(args.path) }),
      });
      const storage = memoryStorage({ "lumetra.show.v1": JSON.stringify({ version: 1, groups: ["主节目 / MAIN"], cues: stored }) });
      const workbench = await freshWorkbench(shell, storage);
      workbench.start();
      await vi.waitFor(() => expect(workbench.getState().ready).toBe(true));
      expect(workbench.getState().cues.map((item) => item.key)).toEqual([1, 2]);
      expect(workbench.getState().focusedKey, `engine holding ${held}`).toBe(focused);
    }
  });

  test("a page loaded again under the running program keeps the run's played marks, show lock and master level", async () => {
    const stored = [cue(1, { asset: asset({ path: "/a.wav" }) }), cue(2, { asset: asset({ path: "/b.wav" }) })];
    const open = async (session: ReturnType<typeof memoryStorage>) => {
      const shell = createFakeShell({
        device_inventory: () => nativeFailure("x"),
        load_settings: () => copySettings(defaultSettings),
        open_output: () => null,
        workspace_status: () => workspaceStatus(),
        import_audio: (args) => asset({ path: String(args.path) }),
      });
      const storage = memoryStorage({ "lumetra.show.v1": JSON.stringify({ version: 1, groups: ["主节目 / MAIN"], cues: stored }) });
      const workbench = await freshWorkbench(shell, storage, session);
      workbench.start();
      await vi.waitFor(() => expect(workbench.getState().ready).toBe(true));
      return workbench;
    };
    const firstKept = (session: ReturnType<typeof memoryStorage>) => JSON.parse(session.writes[0]![1]!);

    // Marks of cues the restored show no longer has are dropped; the engine still plays at the run's level.
    const session = memoryStorage({
      "lumetra.run.v1": JSON.stringify({ played: [2, 9], locked: true, volume: 30, remembered: 60 }),
    });
    const again = await open(session);
    expect([...again.getState().playedKeys]).toEqual([2]);
    expect(again.getState().showLock).toBe(true);
    expect(again.getState().masterVolume).toBe(30);
    expect(firstKept(session), "the start-up's initial values are never kept").toEqual({
      played: [2],
      locked: true,
      volume: 30,
      remembered: 60,
    });
    again.toggleShowLock();
    again.mute();
    expect(JSON.parse(session.values.get("lumetra.run.v1")!)).toEqual({ played: [2], locked: false, volume: 0, remembered: 30 });
    again.mute();
    expect(again.getState().masterVolume).toBe(30);

    // A new run's window has nothing kept.
    const none = memoryStorage();
    const fresh = await open(none);
    const settingsLevel = Math.round(defaultSettings.playback.volume * 100);
    expect(firstKept(none)).toEqual({ played: [], locked: false, volume: settingsLevel, remembered: 75 });
    expect(fresh.getState().masterVolume).toBe(settingsLevel);
    expect([...fresh.getState().playedKeys]).toEqual([]);
    expect(fresh.getState().showLock).toBe(false);
  });

  test("runs the start-up work once even when the workbench starts twice", async () => {
    const shell = createFakeShell({
      device_inventory: () => nativeFailure("x"),
      load_settings: () => copySettings(defaultSettings),
      open_output: () => null,
      workspace_status: () => workspaceStatus(),
    });
    const workbench = await freshWorkbench(shell);
    workbench.start()();
    const end = workbench.start();
    await settle();
    expect(shell.callsOf("load_settings")).toHaveLength(1);
    expect(shell.callsOf("open_output")).toHaveLength(1);
    expect(workbench.getState().ready).toBe(true);
    end();
  });
});

describe("while the stored show is restored", () => {
  test("nothing edits the show or the settings; a drop waits, and the take-over leaves no undo step before it", async () => {
    const restoring = deferred();
    const stored = [cue(1, { asset: asset({ path: "/a.wav" }) }), cue(2, { asset: asset({ path: "/b.wav" }) })];
    const settings = copySettings(defaultSettings);
    settings.ui.cardSize = "large";
    const shell = createFakeShell({
      device_inventory: () => ({ outputs: [], inputs: [], midi: { inputs: [], outputs: [] }, supportsVirtualMidi: false }),
      load_settings: () => settings,
      open_output: () => null,
      workspace_status: () => workspaceStatus(),
      import_audio: (args) => restoring.promise.then(() => asset({ path: String(args.path) })),
      expand_audio_paths: (args) => ({ files: args.paths, warnings: [] }),
      apply_settings: (args) => args.settings,
      save_view: () => settings,
    });
    const storage = memoryStorage({ "lumetra.show.v1": JSON.stringify({ version: 1, groups: ["主节目 / MAIN"], cues: stored }) });
    const workbench = await freshWorkbench(shell, storage);
    workbench.start();
    await settle();
    expect(shell.callsOf("import_audio")).toHaveLength(1);

    workbench.openGroupDialog(null);
    workbench.setGroupDialogValue("彩排");
    workbench.saveGroup();
    workbench.switchView("list");
    workbench.setExportFades(true);
    workbench.openSettings();
    await workbench.applyDraft();
    workbench.undo();
    shell.emit("lumetra-native-drop", { type: "drop", paths: ["/c.wav"] });
    await settle();
    expect(workbench.getState()).toMatchObject({ groupDialog: null, page: "show", exportFades: false, undoStack: [], changed: false });
    expect(shell.callsOf("save_view")).toEqual([]);
    expect(shell.callsOf("apply_settings")).toEqual([]);
    expect(shell.callsOf("expand_audio_paths")).toEqual([]);

    restoring.resolve(null);
    await settle();
    const state = workbench.getState();
    expect(state.ready).toBe(true);
    expect(state.groups).toEqual(["主节目 / MAIN"]);
    expect(state.cardView).toBe("large");
    expect(state.cues.map((item) => item.asset.path)).toEqual(["/a.wav", "/b.wav", "/c.wav"]);
    expect(state.undoStack).toHaveLength(1);
    workbench.undo();
    expect(workbench.getState().cues.map((item) => item.key)).toEqual([1, 2]);
    expect(workbench.getState().undoStack).toEqual([]);
  });
});

describe("the status poll", () => {
  test("asks again 50 ms after each answer, one request at a time, and keeps polling through failures", async () => {
    const answers: Deferred<WorkspaceStatus>[] = [];
    let startup = true;
    const shell = createFakeShell({
      device_inventory: () => nativeFailure("x"),
      load_settings: () => copySettings(defaultSettings),
      open_output: () => null,
      workspace_status: () => {
        if (startup) return ((startup = false), workspaceStatus());
        const answer = deferred<WorkspaceStatus>();
        answers.push(answer);
        return answer.promise;
      },
    });
    const workbench = await freshWorkbench(shell);
    const end = workbench.start();
    await settle();
    workbench.closeError();
    expect(answers).toHaveLength(1);

    await vi.advanceTimersByTimeAsync(1000);
    expect(answers).toHaveLength(1);
    answers[0]!.resolve(workspaceStatus(outputStatus({ frame: 1234 })));
    await settle();
    expect(workbench.getState().status?.audio?.frame).toBe(1234);
    await vi.advanceTimersByTimeAsync(49);
    expect(answers).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(answers).toHaveLength(2);

    answers[1]!.reject("引擎状态读取失败");
    await settle();
    expect(workbench.getState().errorText).toBe("引擎状态读取失败");
    expect(workbench.getState().status?.audio?.frame).toBe(1234);
    await vi.advanceTimersByTimeAsync(50);
    expect(answers).toHaveLength(3);
    answers[2]!.resolve(workspaceStatus(outputStatus({ frame: 99 })));
    await settle();
    expect(workbench.getState().errorText).toBe("引擎状态读取失败");

    end();
    await vi.advanceTimersByTimeAsync(500);
    expect(answers).toHaveLength(3);
    expect(vi.getTimerCount()).toBe(0);
  });

  test("a reply arriving after the workbench ended is dropped", async () => {
    const late = deferred<WorkspaceStatus>();
    let first = true;
    const shell = createFakeShell({
      device_inventory: () => nativeFailure("x"),
      load_settings: () => copySettings(defaultSettings),
      open_output: () => null,
      workspace_status: () => (first ? ((first = false), workspaceStatus()) : late.promise),
    });
    const workbench = await freshWorkbench(shell);
    const end = workbench.start();
    await settle();
    end();
    late.resolve(workspaceStatus(outputStatus({ frame: 5 })));
    await vi.advanceTimersByTimeAsync(200);
    expect(workbench.getState().status?.audio?.frame).toBe(0);
    expect(shell.callsOf("workspace_status")).toHaveLength(2);
  });
});

describe("message lines", () => {
  test("a notice does not clear the error; closing the error reveals the notice", async () => {
    const workbench = await freshWorkbench(null);
    workbench.showFailure("音频源未加载");
    workbench.showNotice("设备列表已更新");
    expect(workbench.getState()).toMatchObject({ errorText: "音频源未加载", noticeText: "设备列表已更新" });
    workbench.closeError();
    expect(workbench.getState()).toMatchObject({ errorText: "", noticeText: "设备列表已更新" });
    workbench.showFailure(new Error("page rule"));
    expect(workbench.getState().errorText).toBe("Error: page rule");
  });

  test("a notice stays while later edits are undone and goes with the edit it tells of", async () => {
    const workbench = await freshWorkbench(null);
    workbench.start();
    workbench.commitCues([cue(1), cue(2), cue(3)]);
    workbench.selectCue(workbench.getState().cues[0]!, { ctrlKey: false, metaKey: false, shiftKey: false }, false);
    workbench.deleteSelection();
    const removed = "已从演出移除 1 条素材，原始音频文件保留。可撤销恢复。";
    expect(workbench.getState().noticeText).toBe(removed);
    workbench.commitCues(workbench.getState().cues.map((item) => ({ ...item, name: `${item.name}!` })));

    workbench.undo();
    expect(workbench.getState().noticeText).toBe(removed);
    workbench.undo();
    expect(workbench.getState().cues.map((item) => item.key)).toEqual([1, 2, 3]);
    expect(workbench.getState().noticeText).toBe("");
  });
});
