import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { ImportedAudio } from "../../src/native/records";
import { copySettings, defaultSettings } from "../../src/native/Settings";
import type { Cue } from "../../src/show/ShowDocument";
import { deferred, nativeFailure, type Deferred } from "../support/fakeShell";
import { asset, cue } from "../support/showFixtures";
import { freshWorkbench, outputStatus, showRig } from "../support/workbenchRig";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

const settle = () => vi.advanceTimersByTimeAsync(0);
const refusal = "请先停止播放、退出设置并解除演出锁定，再导入素材";
const showFileRefusal = "请先完成演出文件的打开或保存，再导入素材";

function record(path: string, overrides: Partial<ImportedAudio> = {}): ImportedAudio {
  return asset({ id: 100 + path.length, name: path.slice(path.lastIndexOf("/") + 1), path, ...overrides });
}

async function booted(stored: Cue[] = [], settings = copySettings(defaultSettings)) {
  const rig = showRig(stored, settings, {
    expand_audio_paths: (args) => ({ files: args.paths, warnings: [] }),
    diagnostic_audio: () => [440, 554.37, 659.25].map((hz, index) => asset({ id: 900 + index, path: null, name: `通路测试 ${index + 1} · ${hz} Hz` })),
  });
  const stock = rig.shell.handlers.import_audio!;
  // A stored show's last source is gone when the show is full, so one cue stays offline.
  const gone = stored.length >= 2000 ? stored.at(-1)!.asset.path : null;
  rig.shell.handlers.import_audio = (args) => {
    if (args.path === gone) return nativeFailure("文件不存在");
    return stored.some((item) => item.asset.path === args.path) ? stock(args) : record(String(args.path));
  };
  rig.shell.handlers.extract_video_audio = (args) => record(String(args.path).replace(/\.\w+$/, ".wav"));
  const workbench = await freshWorkbench(rig.shell, rig.storage);
  workbench.start();
  await settle();
  rig.shell.clear();
  const drop = async (paths: string[]) => {
    rig.shell.emit("lumetra-native-drop", { type: "drop", paths });
    await settle();
  };
  return { ...rig, workbench, drop };
}

describe("importing dropped paths", () => {
  test("a folder of two WAV files and a text file gives two cues in the filtered group", async () => {
    const { workbench, shell, drop } = await booted();
    shell.handlers.expand_audio_paths = () => ({ files: ["/show/a.wav", "/show/b.wav"], warnings: [] });
    workbench.setGroupFilter("返场 / ENCORE");
    await drop(["/show"]);
    const state = workbench.getState();
    expect(state.cues.map((item) => [item.name, item.group, item.color])).toEqual([
      ["a.wav", "返场 / ENCORE", "#ff426d"],
      ["b.wav", "返场 / ENCORE", "#ff6b35"],
    ]);
    expect(state).toMatchObject({ noticeText: "已导入 2 条音频", errorText: "", focusedKey: state.cues[0]!.key, changed: true });
    expect(state.undoStack).toHaveLength(1);
    expect(shell.callsOf("import_audio").map((call) => call.args.path)).toEqual(["/show/a.wav", "/show/b.wav"]);
  });

  test("under all cues the first group takes them, with the default fades cut to the source length", async () => {
    const settings = copySettings(defaultSettings);
    settings.playback.defaultFadeIn = 0.5;
    settings.playback.defaultFadeOut = 0.1;
    const { workbench, shell, drop } = await booted([], settings);
    shell.handlers.import_audio = (args) => record(String(args.path), { frames: 10000, sampleRate: 48000 });
    await drop(["/short.wav"]);
    expect(workbench.getState().cues[0]).toMatchObject({ group: "开场 / OPENING", region: { start: 0, end: 10000, fadeIn: 10000, fadeOut: 4800 } });
  });

  test("only unsupported files: nothing added, no undo step, the notice says so", async () => {
    const { workbench, shell, drop } = await booted();
    shell.handlers.expand_audio_paths = () => ({ files: [], warnings: [] });
    await drop(["/notes.txt"]);
    expect(workbench.getState()).toMatchObject({ cues: [], undoStack: [], noticeText: "已导入 0 条音频；所选路径没有支持的素材" });
  });

  test.each([
    ["the engine plays", (rig: Awaited<ReturnType<typeof booted>>) => { rig.engine.audio = outputStatus({ playing: true }); }],
    ["the settings page is shown", (rig: Awaited<ReturnType<typeof booted>>) => rig.workbench.openSettings()],
    ["the show lock is on", (rig: Awaited<ReturnType<typeof booted>>) => rig.workbench.toggleShowLock()],
    ["the show-open dialog is up", (rig: Awaited<ReturnType<typeof booted>>) => {
      rig.shell.handlers["plugin:dialog|open"] = () => deferred().promise;
      void rig.workbench.openShowFile();
    }, showFileRefusal],
    ["the save dialog is up", (rig: Awaited<ReturnType<typeof booted>>) => {
      rig.shell.handlers["plugin:dialog|save"] = () => deferred().promise;
      void rig.workbench.saveShowFile(true);
    }, showFileRefusal],
  ])("a drop while %s is refused and nothing is expanded", async (_, arrange, text = refusal) => {
    const rig = await booted();
    arrange(rig);
    await vi.advanceTimersByTimeAsync(60);
    rig.shell.emit("lumetra-native-drop", { type: "enter" });
    expect(rig.workbench.getState().dropOverlay).toBe(true);
    await rig.drop(["/a.wav"]);
    expect(rig.workbench.getState()).toMatchObject({ errorText: text, dropOverlay: false, cues: [] });
    expect(rig.shell.callsOf("expand_audio_paths")).toEqual([]);
  });

  test("one failing file among three: two cues, and the error names the file", async () => {
    const { workbench, shell, drop } = await booted();
    shell.handlers.import_audio = (args) => (args.path === "/b.ogg" ? nativeFailure("读取期间源文件改变，请重试") : record(String(args.path)));
    await drop(["/a.wav", "/b.ogg", "/c.wav"]);
    expect(workbench.getState()).toMatchObject({ noticeText: "已导入 2 条音频", errorText: "b.ogg：读取期间源文件改变，请重试" });
    expect(workbench.getState().cues).toHaveLength(2);
  });

  test("the expansion's failure shows alone and adds nothing", async () => {
    const { workbench, shell, drop } = await booted();
    shell.handlers.expand_audio_paths = () => nativeFailure("单次最多导入 2000 个音视频文件，请分批选择");
    await drop(["/big"]);
    expect(workbench.getState()).toMatchObject({ errorText: "单次最多导入 2000 个音视频文件，请分批选择", noticeText: "", longOperation: false, importing: false });
  });

  test("warnings and failures beyond fifteen are dropped from the error line", async () => {
    const { workbench, shell, drop } = await booted();
    shell.handlers.expand_audio_paths = () => ({ files: [], warnings: Array.from({ length: 17 }, (_, index) => `w${index}`) });
    await drop(["/many"]);
    expect(workbench.getState().errorText).toBe(Array.from({ length: 15 }, (_, index) => `w${index}`).join("；"));
  });

  test("a video alone is extracted; the cue plays the WAV and the notice counts the extraction", async () => {
    const { workbench, shell, drop } = await booted();
    const extraction: Deferred<ImportedAudio> = deferred();
    shell.handlers.extract_video_audio = () => extraction.promise;
    await drop(["/clips/彩排.mov"]);
    expect(workbench.getState().importProgress).toBe("正在提取视频音轨 1 / 1 · 彩排.mov");
    extraction.resolve(record("/data/提取的音频/彩排.wav", { decodeWarning: "damaged frame" }));
    await settle();
    expect(workbench.getState().cues[0]!.asset.path).toBe("/data/提取的音频/彩排.wav");
    expect(workbench.getState().noticeText).toBe(
      "已导入 1 条音频；已提取 1 个 WAV，在素材属性可查看文件路径；1 条素材有读取提示，请在素材属性查看并完整试听",
    );
    expect(shell.callsOf("import_audio")).toEqual([]);
    expect(workbench.getState().importProgress).toBeNull();
  });

  test("the same path twice is decoded once and gives two cues on one source", async () => {
    const { workbench, shell, drop } = await booted();
    await drop(["/a.wav", "/a.wav"]);
    expect(shell.callsOf("import_audio")).toHaveLength(1);
    expect(workbench.getState().cues.map((item) => item.asset.id)).toEqual([106, 106]);
  });

  test("the first new cue takes the focus, unless the operator moved it while the files decoded", async () => {
    const stored = [1, 2].map((key) => cue(key, { asset: asset({ id: key, path: `/show/${key}.wav` }) }));
    for (const moved of [false, true]) {
      const { workbench, shell, drop } = await booted(stored);
      const reply = deferred<ImportedAudio>();
      shell.handlers.import_audio = () => reply.promise;
      await drop(["/long.flac"]);
      if (moved) workbench.stepFocus(1);
      reply.resolve(record("/long.flac"));
      await settle();
      const { cues, focusedKey } = workbench.getState();
      expect(cues).toHaveLength(3);
      expect(focusedKey).toBe(moved ? 2 : cues[2]!.key);
    }
  });

  test("cancelling during the third of ten files keeps three cues", async () => {
    const { workbench, shell, drop } = await booted();
    const pending: Array<Deferred<ImportedAudio>> = [];
    shell.handlers.import_audio = () => {
      const reply = deferred<ImportedAudio>();
      pending.push(reply);
      return reply.promise;
    };
    await drop(Array.from({ length: 10 }, (_, index) => `/f${index}.wav`));
    for (const index of [0, 1]) {
      pending[index]!.resolve(record(`/f${index}.wav`));
      await settle();
    }
    expect(workbench.getState().importProgress).toBe("正在导入 3 / 10 · f2.wav");
    workbench.cancelImport();
    pending[2]!.resolve(record("/f2.wav"));
    await settle();
    expect(pending).toHaveLength(3);
    expect(workbench.getState().cues).toHaveLength(3);
    expect(workbench.getState().noticeText).toBe("导入已取消，保留 3 条音频");
  });

  test("with 1999 cues and one offline cue an import adds nothing and says the show is full", async () => {
    const stored = Array.from({ length: 2000 }, (_, index) => cue(index + 1, { asset: asset({ path: `/s/${index}.wav` }) }));
    const rig = await booted(stored);
    expect(rig.workbench.getState().offline.map((item) => item.key)).toEqual([2000]);
    rig.workbench.closeError();
    await rig.drop(["/one.wav"]);
    expect(rig.workbench.getState()).toMatchObject({
      errorText: "每个演出最多保存 2000 条素材，已导入的内容保留。",
      noticeText: "已导入 0 条音频",
    });
    expect(rig.workbench.getState().cues).toHaveLength(1999);
    expect(rig.shell.callsOf("import_audio")).toEqual([]);
  });
});

describe("importing during the start-up", () => {
  test("files dropped while the stored show is still being restored come after its cues", async () => {
    const stored = [cue(1, { asset: asset({ path: "/show/stored.wav" }) })];
    const rig = showRig(stored, copySettings(defaultSettings), {
      expand_audio_paths: (args) => ({ files: args.paths, warnings: [] }),
    });
    const restoring = deferred();
    const stock = rig.shell.handlers.import_audio!;
    rig.shell.handlers.import_audio = (args) =>
      args.path === "/show/stored.wav" ? restoring.promise.then(() => stock(args)) : record(String(args.path));
    const workbench = await freshWorkbench(rig.shell, rig.storage);
    workbench.start();
    await settle();
    rig.shell.emit("lumetra-native-drop", { type: "drop", paths: ["/show/dropped.wav"] });
    await settle();
    expect(workbench.getState().ready).toBe(false);
    restoring.resolve(null);
    await settle();
    await settle();
    expect(workbench.getState().cues.map((item) => item.asset.path)).toEqual(["/show/stored.wav", "/show/dropped.wav"]);
    expect(workbench.getState().noticeText).toBe("已导入 1 条音频");
  });
});

describe("route-test tones", () => {
  test("append three cues after the list without an undo step or a change of the show", async () => {
    const { workbench } = await booted([cue(1, { asset: asset({ path: "/a.wav" }) })]);
    await workbench.loadRouteTones();
    const state = workbench.getState();
    expect(state.cues.map((item) => item.name)).toEqual(["cue 1", "通路测试 1 · 440 Hz", "通路测试 2 · 554.37 Hz", "通路测试 3 · 659.25 Hz"]);
    expect(state.cues.slice(1).map((item) => item.color)).toEqual(["#ff6b35", "#ffa62b", "#f2d82c"]);
    expect(state).toMatchObject({ focusedKey: state.cues[1]!.key, keptCursor: 0, undoStack: [], changed: false, longOperation: false });
    expect(state.noticeText).toBe("已载入真实通路测试音。点击播放可检测声卡；测试音不写入工程。");
  });

  test("the native refusal shows and nothing is added", async () => {
    const { workbench, shell } = await booted();
    shell.handlers.diagnostic_audio = () => nativeFailure("通路测试音已添加，请使用现有测试音");
    await workbench.loadRouteTones();
    expect(workbench.getState()).toMatchObject({ cues: [], errorText: "通路测试音已添加，请使用现有测试音", longOperation: false });
  });
});
