import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { validateShowDocument } from "../../src/show/validateShowDocument";
import { asset, cue } from "../support/showFixtures";
import { nativeFailure, type Handler } from "../support/fakeShell";
import { freshWorkbench, showRig } from "../support/workbenchRig";
import type { Workbench } from "../../src/state/Workbench";
import { updateStatus } from "./updateFixtures";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());
const settle = () => vi.advanceTimersByTimeAsync(0);

const cues = [1, 2, 3].map((key) => cue(key, { asset: asset({ id: 0, path: `/media/${key}.wav` }) }));

async function booted(extra: Record<string, Handler> = {}) {
  const rig = showRig(cues, undefined, {
    update_status: () => updateStatus({ phase: "ready" }),
    update_health: () => null,
    update_install: () => null,
    write_show: () => null,
    ...extra,
  });
  rig.storage.values.set("lumetra.show.v1.file", "/shows/gala.lumetra");
  const workbench = await freshWorkbench(rig.shell, rig.storage);
  workbench.start();
  await settle();
  rig.storage.writes.splice(0);
  rig.shell.clear();
  return { ...rig, workbench };
}

describe("confirming an update install", () => {
  test.each<[string, (workbench: Workbench) => void, string]>([
    ["while the show lock is on", (w) => w.toggleShowLock(), "请先结束编辑、保存操作并解除演出锁定"],
    [
      "while the settings draft is not applied",
      (w) => {
        w.openSettings("updates");
        w.getState().draft.playback.fadeSeconds += 1;
      },
      "请先保存并应用设备设置，或返回演出后重新打开更新设置",
    ],
  ])("%s it refuses and neither stores the show nor asks to install", async (_what, stage, error) => {
    const { workbench, shell, storage } = await booted();
    stage(workbench);
    await workbench.confirmUpdateInstall();
    expect(workbench.getState().errorText).toBe(error);
    expect(shell.commands()).toEqual([]);
    expect(storage.writes).toEqual([]);
  });

  test("stores the show, writes its file, and only then asks to install with the same text", async () => {
    const { workbench, shell, storage } = await booted();
    await workbench.confirmUpdateInstall();
    expect(shell.commands()).toEqual(["write_show", "update_install"]);
    const snapshot = shell.callsOf("update_install")[0]!.args;
    expect(snapshot.confirmed).toBe(true);
    expect(snapshot.snapshot).toBe(storage.values.get("lumetra.show.v1"));
    expect(shell.callsOf("write_show")[0]!.args).toEqual({ path: "/shows/gala.lumetra", data: snapshot.snapshot });
    expect(validateShowDocument(String(snapshot.snapshot))?.cues.map((c) => c.key)).toEqual([1, 2, 3]);
    expect(String(snapshot.snapshot)).not.toContain("\n");
  });

  test("a failed save asks for nothing; a refused install is the updater's error", async () => {
    const failing = await booted({ write_show: () => nativeFailure("磁盘已满") });
    await failing.workbench.confirmUpdateInstall();
    expect(failing.workbench.getState().errorText).toBe("升级前保存失败，未退出软件：磁盘已满");
    expect(failing.shell.callsOf("update_install")).toEqual([]);

    const refused = await booted({ update_install: () => nativeFailure("发布清单已变化，请重新检查更新") });
    await refused.workbench.confirmUpdateInstall();
    expect(refused.workbench.updater.getState().error).toBe("发布清单已变化，请重新检查更新");
  });

  test("the banner's notes open the updates tab without a fresh draft", async () => {
    const { workbench } = await booted();
    workbench.openSettings("audio");
    workbench.getState().draft.playback.fadeSeconds = 9;
    workbench.leaveSettings();
    const draft = workbench.getState().draft;
    workbench.showUpdateNotes();
    expect(workbench.getState()).toMatchObject({ page: "settings", settingsTab: "updates" });
    expect(workbench.getState().draft).toBe(draft);
  });
});
