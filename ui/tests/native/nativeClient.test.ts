import { describe, expect, test, vi } from "vitest";
import { failureText } from "../../src/native/failureText";
import { createNativeClient, previewText } from "../../src/native/nativeClient";
import { createSerialChain } from "../../src/native/runSerial";
import { subscribeNative } from "../../src/native/subscribeNative";
import { cue } from "../support/showFixtures";
import { createFakeShell, deferred, nativeFailure } from "../support/fakeShell";

describe("outside the desktop shell", () => {
  const client = createNativeClient(null);

  test("every call fails at once with the preview text and sends nothing", async () => {
    expect(client.inShell).toBe(false);
    const failure = await client.api.status().catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(Error);
    expect(failureText(failure)).toBe(`Error: ${previewText}`);
    expect(previewText).toBe("当前为界面预览，请启动桌面应用以连接真实设备。");
    await expect(client.api.openShow()).rejects.toThrow(previewText);
    await expect(client.listenNative("vqk-update", () => undefined)).rejects.toThrow(previewText);
  });
});

describe("failureText", () => {
  test.each([
    ["音频源未加载", "音频源未加载"],
    [new Error("分割点必须位于 IN 与 OUT 之间"), "Error: 分割点必须位于 IN 与 OUT 之间"],
  ])("%s", (failure, text) => {
    expect(failureText(failure)).toBe(text);
  });
});

describe("NativeApi", () => {
  test("sends launch and transport with every argument, defaults filled in", async () => {
    const shell = createFakeShell({ launch_cue: () => null, transport: () => null });
    const { api } = createNativeClient(shell.bridge);
    const played = cue(7, { asset: { ...cue(7).asset, id: 3 }, looped: true, region: { start: 10, end: 20, fadeIn: 1, fadeOut: 2 } });
    await api.launch(played);
    await api.launch(played, false, 15);
    await api.transport("stop");
    await api.transport("gain", null, 0.6);
    expect(shell.calls).toEqual([
      { command: "launch_cue", args: { id: 3, cue: 7, region: { start: 10, end: 20, fadeIn: 1, fadeOut: 2 }, looped: true, play: true, frame: null } },
      { command: "launch_cue", args: { id: 3, cue: 7, region: { start: 10, end: 20, fadeIn: 1, fadeOut: 2 }, looped: true, play: false, frame: 15 } },
      { command: "transport", args: { action: "stop", frame: null, value: null } },
      { command: "transport", args: { action: "gain", frame: null, value: 0.6 } },
    ]);
  });

  test("a cancelled open dialog reads nothing", async () => {
    const shell = createFakeShell({ "plugin:dialog|open": () => null });
    expect(await createNativeClient(shell.bridge).api.openShow()).toBeNull();
    expect(shell.commands()).toEqual(["plugin:dialog|open"]);
    expect(shell.calls[0]!.args).toEqual({
      options: { multiple: false, filters: [{ name: "VQK LUMETRA 工程", extensions: ["lumetra", "json"] }] },
    });
  });

  test("saving to a known path shows no dialog and returns the path", async () => {
    const shell = createFakeShell({ write_show: () => null });
    expect(await createNativeClient(shell.bridge).api.saveShow("{}", "/shows/a.lumetra")).toBe("/shows/a.lumetra");
    expect(shell.calls).toEqual([{ command: "write_show", args: { path: "/shows/a.lumetra", data: "{}" } }]);
  });

  test("a failing write rejects with the native text", async () => {
    const shell = createFakeShell({
      "plugin:dialog|save": () => "/shows/b.lumetra",
      write_show: () => nativeFailure("无效的文件名"),
    });
    await expect(createNativeClient(shell.bridge).api.saveShow("{}", null)).rejects.toBe("无效的文件名");
    expect(shell.calls[0]!.args).toEqual({
      options: { defaultPath: "我的演出.lumetra", filters: [{ name: "VQK LUMETRA 工程", extensions: ["lumetra", "json"] }] },
    });
  });

  test("export sends one part per cue in order, duplicates kept, fades off by default", async () => {
    const result = { frames: 9, sampleRate: 48000, channels: 2, bitsPerSample: 16, sampleFormat: "PCM", processed: false, decodeWarnings: [] };
    const shell = createFakeShell({ "plugin:dialog|save": () => "/out/mix.wav", export_audio: () => result });
    const first = cue(1, { asset: { ...cue(1).asset, id: 11 } });
    const second = cue(2, { asset: { ...cue(2).asset, id: 12 } });
    const exported = await createNativeClient(shell.bridge).api.export([second, first, second]);
    expect(exported).toEqual({ path: "/out/mix.wav", ...result });
    expect(Object.keys(exported!)[0]).toBe("path");
    expect(shell.callsOf("export_audio")[0]!.args).toEqual({
      path: "/out/mix.wav",
      applyFades: false,
      parts: [second, first, second].map((item) => ({ id: item.asset.id, region: item.region })),
    });
  });

  test("a cancelled export dialog exports nothing", async () => {
    const shell = createFakeShell({ "plugin:dialog|save": () => null });
    expect(await createNativeClient(shell.bridge).api.export([cue(1)], true)).toBeNull();
    expect(shell.commands()).toEqual(["plugin:dialog|save"]);
  });
});

describe("listenNative", () => {
  test("subscribes with target Any, delivers payloads and releases both sides", async () => {
    const shell = createFakeShell({ "plugin:event|listen": () => 41, "plugin:event|unlisten": () => null });
    const client = createNativeClient(shell.bridge);
    const payloads: unknown[] = [];
    const release = await client.listenNative("vqk-controller-key", (payload) => payloads.push(payload));
    const [handler] = [...shell.callbacks.keys()];
    expect(shell.calls[0]).toEqual({
      command: "plugin:event|listen",
      args: { event: "vqk-controller-key", target: { kind: "Any" }, handler },
    });
    shell.callbacks.get(handler!)!({ event: "vqk-controller-key", id: 41, payload: "MediaPlay" });
    expect(payloads).toEqual(["MediaPlay"]);
    await release();
    expect(shell.callbacks.size).toBe(0);
    expect(shell.calls[1]).toEqual({ command: "plugin:event|unlisten", args: { event: "vqk-controller-key", eventId: 41 } });
  });

  test("a refused subscription leaves no callback behind", async () => {
    const shell = createFakeShell();
    await expect(createNativeClient(shell.bridge).listenNative("vqk-update", () => undefined)).rejects.toBe(
      "Command plugin:event|listen not allowed by ACL",
    );
    expect(shell.callbacks.size).toBe(0);
  });
});

describe("runSerial", () => {
  test("starts each task only after the one before has settled, failures shown and swallowed", async () => {
    const shown: string[] = [];
    const runSerial = createSerialChain((text) => shown.push(text));
    const started: string[] = [];
    const launch = deferred();
    const stop = deferred();
    const first = runSerial(() => (started.push("launch"), launch.promise));
    const second = runSerial(() => (started.push("stop"), stop.promise));
    const third = runSerial(() => (started.push("gain"), Promise.resolve()));
    await vi.waitFor(() => expect(started).toEqual(["launch"]));
    await Promise.resolve();
    expect(started).toEqual(["launch"]);

    launch.reject("音频源未加载");
    await expect(first).resolves.toBeUndefined();
    expect(shown).toEqual(["音频源未加载"]);
    await vi.waitFor(() => expect(started).toEqual(["launch", "stop"]));

    stop.reject(new Error("page rule"));
    await Promise.all([second, third]);
    expect(started).toEqual(["launch", "stop", "gain"]);
    expect(shown).toEqual(["音频源未加载", "Error: page rule"]);
  });
});

describe("subscribeNative", () => {
  test("releases a subscription whose owner went before the listen reply arrived", async () => {
    const listen = deferred<number>();
    const shell = createFakeShell({ "plugin:event|listen": () => listen.promise, "plugin:event|unlisten": () => null });
    const received: unknown[] = [];
    const end = subscribeNative(createNativeClient(shell.bridge), "lumetra-native-drop", (payload) => received.push(payload), () => undefined);
    end();
    expect(shell.commands()).toEqual(["plugin:event|listen"]);
    listen.resolve(9);
    await vi.waitFor(() => expect(shell.commands()).toEqual(["plugin:event|listen", "plugin:event|unlisten"]));
    expect(shell.calls[1]!.args).toEqual({ event: "lumetra-native-drop", eventId: 9 });
    expect(shell.callbacks.size).toBe(0);
    expect(received).toEqual([]);
  });

  test("delivers events until the owner goes, then releases", async () => {
    const shell = createFakeShell({ "plugin:event|listen": () => 3, "plugin:event|unlisten": () => null });
    const received: unknown[] = [];
    const end = subscribeNative(createNativeClient(shell.bridge), "vqk-update", (payload) => received.push(payload), () => undefined);
    await vi.waitFor(() => expect(shell.callbacks.size).toBe(1));
    const [callback] = [...shell.callbacks.values()];
    callback!({ event: "vqk-update", id: 3, payload: { phase: "idle" } });
    end();
    callback!({ event: "vqk-update", id: 3, payload: { phase: "late" } });
    await vi.waitFor(() => expect(shell.commands()).toEqual(["plugin:event|listen", "plugin:event|unlisten"]));
    expect(received).toEqual([{ phase: "idle" }]);
  });

  test("reports a failed subscription and does nothing outside the shell", async () => {
    const failures: unknown[] = [];
    subscribeNative(createNativeClient(createFakeShell().bridge), "vqk-update", () => undefined, (failure) => failures.push(failure));
    await vi.waitFor(() => expect(failures).toEqual(["Command plugin:event|listen not allowed by ACL"]));
    const end = subscribeNative(createNativeClient(null), "vqk-update", () => undefined, (failure) => failures.push(failure));
    end();
    expect(failures).toHaveLength(1);
  });
});
