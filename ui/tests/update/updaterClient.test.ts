import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { createNativeClient } from "../../src/native/nativeClient";
import { updateBannerDue } from "../../src/update/updateStatus";
import { createUpdaterClient, type UpdaterTiming } from "../../src/update/updaterClient";
import { createEventShell, deferred, nativeFailure, type Deferred } from "../support/fakeShell";
import { release, updateStatus } from "./updateFixtures";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());
const settle = () => vi.advanceTimersByTimeAsync(0);

// Chance fixed at its extremes so the schedule's windows are hit exactly.
const timing = (chance: number): UpdaterTiming => ({
  random: () => chance,
  setTimer: (run, ms) => setTimeout(run, ms),
  clearTimer: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
});

function rig(status = updateStatus(), chance = 0) {
  const checks: Deferred[] = [];
  const shell = createEventShell({
    update_status: () => status,
    update_health: () => null,
    update_check: () => {
      const answer = deferred();
      checks.push(answer);
      return answer.promise;
    },
    update_download: () => updateStatus({ phase: "ready" }),
    update_preferences: (args) =>
      updateStatus({ preferences: { ...status.preferences, channel: String(args.channel), automatic: Boolean(args.automatic) } }),
    update_install: () => nativeFailure("演出保护：请停止播放、等待音频命令完成并关闭外部追码，再确认升级"),
  });
  const updater = createUpdaterClient(createNativeClient(shell.bridge), timing(chance));
  return { shell, updater, checks };
}

describe("the banner rule", () => {
  test.each([
    ["no status", null, 100, false],
    ["no release", updateStatus(), 100, false],
    ["a release, nothing deferred", updateStatus({ release: release() }), 100, true],
    ["deferred into the future", updateStatus({ release: release(), preferences: { ...updateStatus().preferences, deferredUntil: 200 } }), 100, false],
    ["deferral reached", updateStatus({ release: release(), preferences: { ...updateStatus().preferences, deferredUntil: 200 } }), 200, true],
    ["deferred but below the minimum", updateStatus({ release: release(), belowMinimum: true, preferences: { ...updateStatus().preferences, deferredUntil: 200 } }), 100, true],
  ])("%s", (_what, status, now, due) => {
    expect(updateBannerDue(status, now)).toBe(due);
  });
});

describe("the updater client", () => {
  test("starts when enabled: subscribes, reads the status and confirms health together; events replace the view", async () => {
    const { shell, updater } = rig();
    await settle();
    expect(shell.calls).toEqual([]);
    updater.setEnabled(true);
    await settle();
    expect(shell.commands()).toEqual(["update_status", "update_health"]);
    expect(shell.callsOf("plugin:event|listen")[0]!.args.event).toBe("vqk-update");
    expect(updater.getState().view?.phase).toBe("idle");
    shell.emit("vqk-update", updateStatus({ phase: "checking", message: "正在检查签名版本清单…" }));
    expect(updater.getState().view?.phase).toBe("checking");
  });

  test("start-up failures become the error; the view stays empty until an event fills it", async () => {
    const { shell, updater } = rig();
    shell.handlers.update_status = () => nativeFailure("poisoned lock: another task failed inside");
    shell.handlers.update_health = () => nativeFailure("启动存在配置/组件警告，未确认升级健康状态");
    updater.setEnabled(true);
    await settle();
    expect(updater.getState().view).toBeNull();
    expect(["poisoned lock: another task failed inside", "启动存在配置/组件警告，未确认升级健康状态"]).toContain(
      updater.getState().error,
    );
    shell.emit("vqk-update", updateStatus());
    expect(updater.getState().view).not.toBeNull();
  });

  test("an operator operation is pending until its reply replaces the view, and its failure is the error", async () => {
    const { shell, updater, checks } = rig(updateStatus({ preferences: { ...updateStatus().preferences, automatic: false } }));
    updater.setEnabled(true);
    await settle();
    const running = updater.check();
    expect(updater.getState().pending).toBe(true);
    checks[0]!.resolve(updateStatus({ phase: "available", release: release() }));
    await running;
    expect(updater.getState()).toMatchObject({ pending: false, error: "", view: { phase: "available" } });

    await updater.preferences("beta", true);
    expect(shell.callsOf("update_preferences").at(-1)!.args).toEqual({ channel: "beta", automatic: true, defer: false });
    await updater.preferences("beta", true, true);
    expect(shell.callsOf("update_preferences").at(-1)!.args).toEqual({ channel: "beta", automatic: true, defer: true });

    await updater.install('{"version":1}');
    expect(shell.callsOf("update_install").at(-1)!.args).toEqual({ snapshot: '{"version":1}', confirmed: true });
    expect(updater.getState()).toMatchObject({
      pending: false,
      error: "演出保护：请停止播放、等待音频命令完成并关闭外部追码，再确认升级",
    });
  });

  test("scheduled checks: the first 30 to 60 s after the start, then every 15 to 17 min, failures keeping the schedule", async () => {
    for (const chance of [0, 0.999]) {
      const { shell, updater, checks } = rig(updateStatus(), chance);
      updater.setEnabled(true);
      await settle();
      await vi.advanceTimersByTimeAsync(30_000 + chance * 30_000 - 10);
      expect(shell.callsOf("update_check")).toHaveLength(0);
      await vi.advanceTimersByTimeAsync(20);
      expect(shell.callsOf("update_check")).toHaveLength(1);
      expect(updater.getState().pending).toBe(false);
      checks[0]!.reject("无法连接更新服务，请检查网络后重试");
      await settle();
      expect(updater.getState().error).toBe("无法连接更新服务，请检查网络后重试");
      await vi.advanceTimersByTimeAsync(15 * 60_000 + chance * 120_000 - 10);
      expect(shell.callsOf("update_check")).toHaveLength(1);
      await vi.advanceTimersByTimeAsync(20);
      expect(shell.callsOf("update_check")).toHaveLength(2);
      updater.setEnabled(false);
    }
  });

  test("switching automatic off cancels the waiting check and drops a running one; unconfigured never checks", async () => {
    const { shell, updater, checks } = rig();
    updater.setEnabled(true);
    await settle();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(shell.callsOf("update_check")).toHaveLength(1);
    shell.emit("vqk-update", updateStatus({ preferences: { ...updateStatus().preferences, automatic: false } }));
    checks[0]!.resolve(updateStatus({ phase: "current", message: "late" }));
    await settle();
    expect(updater.getState().view?.message).not.toBe("late");
    await vi.advanceTimersByTimeAsync(60 * 60_000);
    expect(shell.callsOf("update_check")).toHaveLength(1);

    shell.emit("vqk-update", updateStatus({ configured: false }));
    await vi.advanceTimersByTimeAsync(60 * 60_000);
    expect(shell.callsOf("update_check")).toHaveLength(1);
    shell.emit("vqk-update", updateStatus());
    await vi.advanceTimersByTimeAsync(60_000);
    expect(shell.callsOf("update_check")).toHaveLength(2);
  });

  test("disabled, it releases its subscription and drops replies still on their way", async () => {
    const { shell, updater } = rig();
    const status = deferred();
    shell.handlers.update_status = () => status.promise;
    updater.setEnabled(true);
    await settle();
    updater.setEnabled(false);
    await settle();
    expect(shell.callsOf("plugin:event|unlisten")).toHaveLength(1);
    status.resolve(updateStatus());
    shell.emit("vqk-update", updateStatus());
    await settle();
    expect(updater.getState().view).toBeNull();
    await vi.advanceTimersByTimeAsync(60 * 60_000);
    expect(shell.callsOf("update_check")).toHaveLength(0);
  });

  test("outside the shell it sends nothing", async () => {
    const updater = createUpdaterClient(createNativeClient(null), timing(0));
    updater.setEnabled(true);
    await updater.check();
    await vi.advanceTimersByTimeAsync(60 * 60_000);
    expect(updater.getState()).toEqual({ view: null, error: "", pending: false });
  });
});
