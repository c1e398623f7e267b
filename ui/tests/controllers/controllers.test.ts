import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { controllerPreset } from "../../src/controllers/controllerPreset";
import { withinUtf8Bytes } from "../../src/controllers/mediaCoupling";
import { copySettings, defaultSettings, type Settings } from "../../src/native/Settings";
import { deferred, nativeFailure, type Deferred } from "../support/fakeShell";
import { asset, cue } from "../support/showFixtures";
import { freshWorkbench, outputStatus, showRig } from "../support/workbenchRig";

beforeEach(() => {
  vi.useFakeTimers();
  vi.stubGlobal("document", { hasFocus: () => focused, activeElement: null });
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

let focused = true;
const settle = () => vi.advanceTimersByTimeAsync(0);
const poll = () => vi.advanceTimersByTimeAsync(60);

const region = { start: 4800, end: 52800, fadeIn: 0, fadeOut: 0 };
const cues = [
  cue(1, { name: "开场", region, group: "开场 / OPENING", asset: asset({ path: "/a.wav" }) }),
  cue(2, { name: "主题", region, asset: asset({ path: "/b.wav", sampleRate: 44100 }) }),
  cue(3, { name: "谢幕", region, asset: asset({ path: "/c.wav" }) }),
];

function enabled(change: (settings: Settings) => void = () => undefined): Settings {
  const settings = copySettings(defaultSettings);
  settings.controllers.enabled = true;
  change(settings);
  return settings;
}

async function booted(settings = enabled(), extra = {}) {
  focused = true;
  const rig = showRig(cues, settings, {
    configure_media_controls: (args) => ({ connected: args.enabled, interface: "MPRIS 系统媒体控制" }),
    update_media_state: () => null,
    ...extra,
  });
  const workbench = await freshWorkbench(rig.shell, rig.storage);
  workbench.start();
  await poll();
  rig.shell.clear();
  const engineCalls = () =>
    rig.shell.calls.filter((call) => call.command === "launch_cue" || call.command === "transport").map((call) => call.args);
  const system = (chord: string) => rig.shell.emit("vqk-controller-key", chord);
  return { ...rig, workbench, engineCalls, system };
}

describe("the controller dispatcher", () => {
  test("a media button from the system runs GO, then pauses while the engine plays", async () => {
    const { workbench, engine, engineCalls, system } = await booted();
    system("MediaPlayPause");
    await settle();
    expect(engineCalls()).toEqual([expect.objectContaining({ cue: 1, play: true, frame: null })]);
    engine.audio = outputStatus({ cueId: 1, frame: 9600, playing: true });
    await poll();
    vi.advanceTimersByTime(200);
    system("MediaPlayPause");
    await settle();
    expect(engineCalls().at(-1)).toEqual({ action: "pause", frame: null, value: null });
    expect(workbench.getState().recent.map((entry) => [entry.chord, entry.source, entry.action])).toEqual([
      ["MediaPlayPause", "system", "toggle"],
      ["MediaPlayPause", "system", "toggle"],
    ]);
  });

  test("presses inside the debounce count once, keyboard and system alike; a held key acts once", async () => {
    const { workbench, engineCalls } = await booted(enabled((s) => (s.controllers.debounceMs = 250)));
    expect(workbench.dispatchControllerChord("MediaStop", "keyboard", false)).toBe(true);
    vi.advanceTimersByTime(100);
    expect(workbench.dispatchControllerChord("MediaStop", "system", false)).toBe(true);
    vi.advanceTimersByTime(100);
    expect(workbench.dispatchControllerChord("MediaStop", "keyboard", true)).toBe(true);
    vi.advanceTimersByTime(100);
    expect(workbench.dispatchControllerChord("MediaStop", "keyboard", false)).toBe(true);
    await settle();
    expect(engineCalls()).toEqual([{ action: "stop", frame: null, value: null }, { action: "stop", frame: null, value: null }]);
    expect(workbench.getState().recent).toHaveLength(2);
  });

  test.each([
    ["controllers off", copySettings(defaultSettings), "keyboard", true, false],
    ["an unbound key", enabled(), "keyboard", true, false],
    ["a system press in the background", enabled(), "system", false, false],
    ["a system press in the background with background media on", enabled((s) => (s.controllers.backgroundMedia = true)), "system", false, true],
  ] as const)("%s", async (_name, settings, source, hasFocus, taken) => {
    const { workbench } = await booted(settings);
    focused = hasFocus;
    const chord = _name === "an unbound key" ? "KeyQ" : "MediaStop";
    expect(workbench.dispatchControllerChord(chord, source, false)).toBe(taken);
  });

  test("keys the place in front of the operator answers are left to it: Escape to an open cue menu, arrows to a slider", async () => {
    const { workbench, engineCalls } = await booted(enabled((s) => (s.controllers.bindings = controllerPreset("arrows"))));
    vi.stubGlobal("window", { innerWidth: 1480, innerHeight: 960 });
    workbench.openCueMenu(cues[0]!, 100, 100);
    expect(workbench.dispatchControllerChord("Escape", "keyboard", false)).toBe(false);
    expect(workbench.dispatchControllerChord("Escape", "system", false)).toBe(true);
    workbench.closeMenu();
    vi.advanceTimersByTime(300);
    const grip = { getAttribute: (name: string) => (name === "role" ? "slider" : null) };
    vi.stubGlobal("document", { hasFocus: () => true, activeElement: grip });
    for (const chord of ["ArrowRight", "ArrowLeft"]) expect(workbench.dispatchControllerChord(chord, "keyboard", false)).toBe(false);
    expect(workbench.dispatchControllerChord("MediaTrackNext", "keyboard", false)).toBe(true);
    await settle();
    expect(engineCalls()).toEqual([{ action: "stop", frame: null, value: null }, expect.objectContaining({ cue: 2, play: true })]);
  });

  test("the debounce counts from when each key was pressed, so two presses that reach a busy page together both act", async () => {
    const { workbench, engineCalls } = await booted(enabled((s) => (s.controllers.bindings = controllerPreset("page"))));
    const pressed = performance.now();
    vi.advanceTimersByTime(800);
    workbench.dispatchControllerChord("PageDown", "keyboard", false, pressed);
    workbench.dispatchControllerChord("PageDown", "keyboard", false, pressed + 370);
    workbench.dispatchControllerChord("PageDown", "keyboard", false, pressed + 400);
    await settle();
    expect(engineCalls().map((call) => call.cue)).toEqual([2, 3]);
  });

  test("next and previous step through the visible list from the playing cue and launch it", async () => {
    const { workbench, engine, engineCalls } = await booted();
    engine.audio = outputStatus({ cueId: 2, frame: 9600, playing: true });
    await poll();
    workbench.dispatchControllerChord("MediaTrackNext", "keyboard", false);
    await settle();
    expect(workbench.getState().focusedKey).toBe(3);
    expect(workbench.getState().selection).toEqual([3]);
    expect(engineCalls().at(-1)).toEqual(expect.objectContaining({ cue: 3, play: true }));
    engine.audio = outputStatus({ cueId: 3, frame: 9600, playing: true });
    await poll();
    vi.advanceTimersByTime(200);
    workbench.dispatchControllerChord("MediaTrackNext", "keyboard", false);
    expect(workbench.getState().noticeText).toBe("已到当前播放列表边界");
    expect(workbench.getState().focusedKey).toBe(3);
  });

  test("next pressed as a follow-next cue ends goes to the successor it started, which is not launched twice", async () => {
    const chain = [cue(1, { ...cues[0]!, group: "主节目 / MAIN", followNext: true }), cues[1]!, cues[2]!];
    const rig = showRig(chain, enabled(), { configure_media_controls: () => ({ connected: true, interface: "MPRIS" }), update_media_state: () => null });
    const workbench = await freshWorkbench(rig.shell, rig.storage);
    workbench.start();
    await poll();
    const launches = () => rig.shell.callsOf("launch_cue").map((call) => call.args.cue);
    workbench.launch(chain[0]!);
    rig.engine.audio = outputStatus({ cueId: 1, frame: 40000, playing: true });
    await poll();
    rig.engine.audio = outputStatus({ cueId: 1, frame: 52800 });
    await poll();
    expect(launches()).toEqual([1, 2]);
    // The status still shows the first cue at its OUT; then the successor loaded, not yet playing.
    workbench.dispatchControllerChord("MediaTrackNext", "keyboard", false);
    await settle();
    expect(workbench.getState().focusedKey).toBe(2);
    expect(launches()).toEqual([1, 2]);
    rig.engine.audio = outputStatus({ cueId: 2, frame: 4800 });
    await poll();
    vi.advanceTimersByTime(200);
    workbench.dispatchControllerChord("MediaTrackNext", "keyboard", false);
    await settle();
    expect(workbench.getState().focusedKey).toBe(2);
    expect(launches()).toEqual([1, 2]);
  });

  test("with the starting cue hidden by the filter, next goes to the first visible cue; no launch without track-change play", async () => {
    const { workbench, engineCalls } = await booted(enabled((s) => (s.controllers.trackChangePlay = false)));
    workbench.setGroupFilter("主节目 / MAIN");
    workbench.dispatchControllerChord("MediaTrackPrevious", "keyboard", false);
    await settle();
    expect(workbench.getState().focusedKey).toBe(3);
    expect(workbench.getState().keptCursor).toBe(4800);
    expect(engineCalls()).toEqual([]);
  });

  test("the volume keys step by the controller step; mute remembers; the show lock stops nothing", async () => {
    const { workbench, engineCalls } = await booted(enabled((s) => (s.controllers.volumeStep = 10)));
    workbench.toggleShowLock();
    workbench.dispatchControllerChord("AudioVolumeUp", "keyboard", false);
    vi.advanceTimersByTime(80);
    workbench.dispatchControllerChord("AudioVolumeDown", "keyboard", false);
    workbench.dispatchControllerChord("AudioVolumeDown", "keyboard", false);
    workbench.dispatchControllerChord("AudioVolumeMute", "keyboard", false);
    await settle();
    expect(engineCalls().map((call) => call.value)).toEqual([0.85, 0.75, 0]);
    expect(workbench.getState().rememberedVolume).toBe(75);
  });

  test("mute never raises the master: pressed with the master already turned down to 0 it stays silent", async () => {
    const settings = enabled((s) => {
      s.controllers.volumeStep = 10;
      s.playback.volume = 0.3;
    });
    const { workbench, engineCalls } = await booted(settings);
    for (let press = 0; press < 3; press += 1) {
      workbench.dispatchControllerChord("AudioVolumeDown", "keyboard", false);
      vi.advanceTimersByTime(100);
    }
    workbench.dispatchControllerChord("AudioVolumeMute", "keyboard", false);
    await settle();
    expect(engineCalls().map((call) => call.value)).toEqual([0.2, 0.1, 0]);
    expect(workbench.getState().masterVolume).toBe(0);
  });

  test("while a long operation runs only stop, pause and mute act; with the engine unavailable nothing does", async () => {
    const { workbench, engine, engineCalls } = await booted();
    workbench.getState().longOperation = true;
    workbench.dispatchControllerChord("MediaPlay", "keyboard", false);
    workbench.dispatchControllerChord("MediaPause", "keyboard", false);
    await settle();
    expect(engineCalls()).toEqual([{ action: "pause", frame: null, value: null }]);
    workbench.getState().longOperation = false;
    engine.audio = outputStatus({ fault: true });
    await poll();
    expect(workbench.dispatchControllerChord("MediaStop", "keyboard", false)).toBe(true);
    await settle();
    expect(engineCalls()).toHaveLength(1);
    expect(workbench.getState().recent[0]!.action).toBe("stop");
  });

  test("a name dialog lets keys through and swallows media buttons", async () => {
    const { workbench, engineCalls } = await booted();
    workbench.openCueTextDialog(cues[0]!, "name");
    expect(workbench.dispatchControllerChord("MediaStop", "keyboard", false)).toBe(false);
    expect(workbench.dispatchControllerChord("MediaStop", "system", false)).toBe(true);
    await settle();
    expect(engineCalls()).toEqual([]);
  });
});

describe("learning and the receive test", () => {
  test("a learned key goes into the draft only and ends learning; a failure keeps learning", async () => {
    const { workbench, engineCalls } = await booted(copySettings(defaultSettings));
    workbench.openSettings("controllers");
    workbench.setLearning("fade");
    workbench.replaceDraft({ ...workbench.getState().draft, controllers: { ...workbench.getState().draft.controllers, bindings: { fade: ["F1", "F2", "F3", "F4"] } } });
    expect(workbench.dispatchControllerChord("F6", "keyboard", false)).toBe(true);
    expect(workbench.getState().errorText).toBe("Error: 每项最多四个按键，请先移除一个映射");
    expect(workbench.getState().learning).toBe("fade");
    workbench.replaceDraft({ ...workbench.getState().draft, controllers: copySettings(defaultSettings).controllers });
    expect(workbench.dispatchControllerChord("Escape", "keyboard", true)).toBe(true);
    expect(workbench.getState().learning).toBe("fade");
    expect(workbench.dispatchControllerChord("Escape", "keyboard", false)).toBe(true);
    const state = workbench.getState();
    expect(state.learning).toBeNull();
    expect(state.draft.controllers.bindings).toEqual({ fade: ["Escape"] });
    expect(state.applied.controllers.bindings).toEqual({});
    expect(state.recent[0]).toEqual(expect.objectContaining({ chord: "Escape", action: "fade", learned: true }));
    await settle();
    expect(engineCalls()).toEqual([]);
  });

  test("the receive test records presses on the settings page without acting; without it nothing is taken", async () => {
    const { workbench, engineCalls } = await booted();
    workbench.openSettings("controllers");
    expect(workbench.dispatchControllerChord("MediaStop", "keyboard", false)).toBe(false);
    workbench.setTesting(true);
    expect(workbench.dispatchControllerChord("MediaStop", "system", false)).toBe(true);
    expect(workbench.getState().recent[0]).toEqual(expect.objectContaining({ chord: "MediaStop", source: "system", action: null }));
    await settle();
    expect(engineCalls()).toEqual([]);
  });
});

describe("the system media controls", () => {
  const reports = (shell: Awaited<ReturnType<typeof booted>>["shell"]) =>
    shell.callsOf("update_media_state").map((call) => call.args);

  test.each([
    ["2048 bytes stay whole", "a".repeat(2048), 2048],
    ["one byte more loses its last character", "a".repeat(2049), 2048],
    ["683 three-byte characters keep 682 of them", "演".repeat(683), 682 * 3],
    ["a character of four bytes is never split", "a".repeat(2046) + "🎵", 2046],
  ])("a cue name the controls cannot take is cut for them: %s", (_name, name, bytes) => {
    const title = withinUtf8Bytes(name, 2048);
    expect(new TextEncoder().encode(title).length).toBe(bytes);
    expect(name.startsWith(title)).toBe(true);
  });

  test("switched off at start, on once ready with controllers enabled, and told of the loaded cue", async () => {
    const rig = showRig(cues, enabled(), {
      configure_media_controls: (args) => ({ connected: args.enabled, interface: "MPRIS 系统媒体控制" }),
      update_media_state: () => null,
    });
    const workbench = await freshWorkbench(rig.shell, rig.storage);
    workbench.start();
    expect(rig.shell.callsOf("configure_media_controls").map((call) => call.args)).toEqual([{ enabled: false }]);
    await poll();
    expect(rig.shell.callsOf("configure_media_controls").map((call) => call.args)).toEqual([{ enabled: false }, { enabled: true }]);
    expect(workbench.getState().mediaControls).toEqual({ connected: true, interface: "MPRIS 系统媒体控制" });
    expect(reports(rig.shell)).toEqual([{ title: "VQK LUMETRA", playing: false, loaded: false, position: 0, duration: 0 }]);

    rig.engine.audio = outputStatus({ cueId: 2, frame: 4800 + 44100 * 2.5, playing: true });
    await poll();
    await poll();
    expect(reports(rig.shell).at(-1)).toEqual({ title: "主题", playing: true, loaded: true, position: 2, duration: 48000 / 44100 });
    expect(reports(rig.shell)).toHaveLength(2);
    rig.engine.audio = outputStatus({ cueId: 2, frame: 4000, playing: false });
    await poll();
    expect(reports(rig.shell).at(-1)).toEqual({ title: "主题", playing: false, loaded: true, position: 0, duration: 48000 / 44100 });
  });

  test("learning wants the controls with controllers off; a stale reply is dropped; a failure is kept as the error", async () => {
    const replies: Deferred[] = [];
    const { workbench, shell } = await booted(copySettings(defaultSettings), {
      configure_media_controls: () => {
        const reply = deferred();
        replies.push(reply);
        return reply.promise;
      },
    });
    replies.splice(0).forEach((reply) => reply.resolve({ connected: false, interface: "MPRIS 系统媒体控制" }));
    workbench.setLearning("toggle");
    workbench.setLearning(null);
    workbench.setTesting(true);
    expect(shell.callsOf("configure_media_controls").map((call) => call.args)).toEqual([{ enabled: true }, { enabled: false }, { enabled: true }]);
    replies[2]!.reject("Error: 总线不可用");
    replies[0]!.resolve({ connected: true, interface: "MPRIS 系统媒体控制" });
    replies[1]!.resolve({ connected: false, interface: "MPRIS 系统媒体控制" });
    await settle();
    expect(workbench.getState().mediaControls).toEqual({ connected: false, interface: "系统媒体控制", error: "Error: 总线不可用" });
  });

  test("switched off and on again before the first answer, the controls are told the loaded cue anew", async () => {
    const replies: Deferred[] = [];
    const { workbench, shell, engine } = await booted(copySettings(defaultSettings), {
      configure_media_controls: () => {
        const reply = deferred();
        replies.push(reply);
        return reply.promise;
      },
    });
    replies.splice(0).forEach((reply) => reply.resolve({ connected: false, interface: "MPRIS 系统媒体控制" }));
    engine.audio = outputStatus({ cueId: 1, frame: 4800 + 48000 * 2, playing: false });
    await poll();
    workbench.setTesting(true);
    replies.shift()!.resolve({ connected: true, interface: "MPRIS 系统媒体控制" });
    await poll();
    const loaded = { title: "开场", playing: false, loaded: true, position: 2, duration: 1 };
    expect(reports(shell)).toEqual([loaded]);
    workbench.setTesting(false);
    workbench.setTesting(true);
    replies[0]!.resolve({ connected: false, interface: "MPRIS 系统媒体控制" });
    replies[1]!.resolve({ connected: true, interface: "MPRIS 系统媒体控制" });
    await poll();
    expect(reports(shell)).toEqual([loaded, loaded]);
  });

  test("a report waits for the one before it, then tells the state as it stands", async () => {
    const replies: Deferred[] = [];
    const { shell, engine } = await booted(enabled(), {
      update_media_state: () => {
        const reply = deferred();
        replies.push(reply);
        return reply.promise;
      },
    });
    replies.splice(0).forEach((reply) => reply.resolve(null));
    await settle();
    engine.audio = outputStatus({ cueId: 1, frame: 4800, playing: false });
    await poll();
    engine.audio = outputStatus({ cueId: 1, frame: 4800, playing: true });
    await poll();
    engine.audio = outputStatus({ cueId: 1, frame: 4800 + 48000 * 3, playing: false });
    await poll();
    expect(reports(shell)).toEqual([{ title: "开场", playing: false, loaded: true, position: 0, duration: 1 }]);
    replies[0]!.resolve(null);
    await settle();
    expect(reports(shell).slice(1)).toEqual([{ title: "开场", playing: false, loaded: true, position: 3, duration: 1 }]);
    replies[1]!.resolve(null);
    await poll();
    expect(reports(shell)).toHaveLength(2);
  });

  test("a failed state report sets the error and leaves connected on", async () => {
    const { workbench, engine } = await booted(enabled(), { update_media_state: () => nativeFailure("媒体状态无效") });
    engine.audio = outputStatus({ cueId: 1, frame: 9600, playing: true });
    await poll();
    expect(workbench.getState().mediaControls).toEqual({ connected: true, interface: "MPRIS 系统媒体控制", error: "媒体状态无效" });
  });
});
