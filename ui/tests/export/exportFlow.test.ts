import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { exportNotice, resolveExportQueue, staleQueueRefusal } from "../../src/show/exportQueue";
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
const plain = { ctrlKey: false, metaKey: false, shiftKey: false };
const ctrl = { ...plain, ctrlKey: true };

const showCues = [1, 2, 3].map((key) =>
  cue(key, {
    name: `Part ${key}`,
    asset: asset({ id: 10 + key, path: `/media/${key}.wav` }),
    region: { start: 100 * key, end: 48000, fadeIn: key, fadeOut: 0 },
  }),
);

const result = {
  frames: 1234567,
  sampleRate: 48000,
  channels: 2,
  bitsPerSample: 24,
  sampleFormat: "PCM24",
  processed: false,
  decodeWarnings: [] as string[],
};

async function booted(extra = {}, cues: Cue[] = showCues) {
  const rig = showRig(cues, undefined, {
    "plugin:dialog|save": () => "/shows/mix.wav",
    export_audio: () => result,
    ...extra,
  });
  const workbench = await freshWorkbench(rig.shell, rig.storage);
  workbench.start();
  await settle();
  rig.shell.clear();
  return { ...rig, workbench };
}

describe("the queue rules", () => {
  test("resolveExportQueue keeps queue order and repeats; the first stale key fails it all", () => {
    const [a, b] = showCues;
    expect(resolveExportQueue(showCues, [2, 1, 2])).toEqual({ ok: true, value: [b, a, b] });
    expect(resolveExportQueue(showCues, [])).toEqual({ ok: true, value: [] });
    expect(resolveExportQueue(showCues, [1, 99, 2])).toEqual({ ok: false, message: staleQueueRefusal });
  });

  test.each<[string, Partial<typeof result>, string]>([
    ["kept precision", {}, "已导出 3 个片段 · 48000 Hz / 2 CH / PCM24 · 1,234,567 采样帧 · 保留源采样精度 → /o.wav"],
    ["fades applied with warnings", { processed: true, sampleFormat: "Float32", decodeWarnings: ["late packet"], frames: 15 },
     "已导出 3 个片段 · 48000 Hz / 2 CH / Float32 · 15 采样帧 · 已应用淡化 · 源音频有读取提示，请完整试听导出结果 → /o.wav"],
  ])("the notice: %s", (_, change, text) => {
    expect(exportNotice(3, { ...result, ...change, path: "/o.wav" })).toBe(text);
  });

  test("adding takes the selection in cue-list order, else the focused cue, each with an undo step", async () => {
    const { workbench } = await booted();
    workbench.selectCue(showCues[2]!, plain, false);
    workbench.selectCue(showCues[0]!, ctrl, false);
    workbench.selectCue(showCues[1]!, ctrl, false);
    workbench.addToQueue();
    workbench.addToQueue();
    expect(workbench.getState().exportQueue).toEqual([1, 2, 3, 1, 2, 3]);
    expect(workbench.getState().undoStack).toHaveLength(2);
    workbench.removeQueueEntry(1);
    workbench.moveQueueEntry(0, -1); // no neighbour above: nothing, no undo step
    workbench.moveQueueEntry(0, 1);
    expect(workbench.getState().exportQueue).toEqual([3, 1, 1, 2, 3]);
    expect(workbench.getState().undoStack).toHaveLength(4);
    workbench.undo();
    expect(workbench.getState().exportQueue).toEqual([1, 3, 1, 2, 3]);
  });

  test("the queue holds at most 5000 entries", async () => {
    const { workbench } = await booted();
    workbench.getState().exportQueue.push(...Array<number>(4999).fill(1));
    workbench.selectCue(showCues[0]!, plain, false);
    workbench.selectCue(showCues[1]!, ctrl, false);
    workbench.addToQueue();
    expect(workbench.getState()).toMatchObject({ errorText: "拼接队列最多保存 5000 个片段" });
    expect(workbench.getState().exportQueue).toHaveLength(4999);
    workbench.selectCue(showCues[1]!, plain, false);
    workbench.addToQueue();
    expect(workbench.getState().exportQueue).toHaveLength(5000);
  });

  test("nothing is added while a clip plays", async () => {
    const { workbench, engine } = await booted();
    engine.audio = outputStatus({ cueId: 1, playing: true });
    await vi.advanceTimersByTimeAsync(300);
    workbench.addToQueue();
    expect(workbench.getState().exportQueue).toEqual([]);
  });
});

describe("exporting", () => {
  test("the queue goes out as parts in order with the fades flag, and the notice names the file", async () => {
    const { workbench, shell } = await booted();
    workbench.getState().exportQueue.push(2, 1, 2);
    workbench.setExportFades(true);
    expect(workbench.getState().changed).toBe(true);
    const running = workbench.exportAudio(false);
    expect(workbench.getState().longOperation).toBe(true);
    await running;
    const [call] = shell.callsOf("export_audio");
    expect(call!.args).toEqual({
      path: "/shows/mix.wav",
      applyFades: true,
      parts: [
        { id: 12, region: showCues[1]!.region },
        { id: 11, region: showCues[0]!.region },
        { id: 12, region: showCues[1]!.region },
      ],
    });
    expect(shell.callsOf("plugin:dialog|save")[0]!.args).toMatchObject({
      options: { defaultPath: "VQK LUMETRA-mix.wav", filters: [{ name: "保持源精度的 WAV", extensions: ["wav"] }], overwrite: false },
    });
    expect(workbench.getState()).toMatchObject({
      longOperation: false,
      noticeText: "已导出 3 个片段 · 48000 Hz / 2 CH / PCM24 · 1,234,567 采样帧 · 保留源采样精度 → /shows/mix.wav",
    });
  });

  test("the region alone is the focused cue, whatever the queue holds", async () => {
    const { workbench, shell } = await booted();
    workbench.getState().exportQueue.push(1, 2, 3, 1, 2);
    workbench.selectCue(showCues[2]!, plain, false);
    await workbench.exportAudio(true);
    expect(shell.callsOf("export_audio")[0]!.args).toMatchObject({ applyFades: false, parts: [{ id: 13 }] });
    expect(workbench.getState().noticeText.startsWith("已导出 1 个片段")).toBe(true);
  });

  test("a stale entry is refused before the dialog; a cancelled dialog and a refusal end the long operation", async () => {
    const stale = await booted();
    stale.workbench.getState().exportQueue.push(1, 77);
    await stale.workbench.exportAudio(false);
    expect(stale.workbench.getState().errorText).toBe(staleQueueRefusal);
    expect(stale.shell.commands()).toEqual([]);

    const cancelled = await booted({ "plugin:dialog|save": () => null });
    cancelled.workbench.getState().exportQueue.push(1);
    await cancelled.workbench.exportAudio(false);
    expect(cancelled.shell.callsOf("export_audio")).toEqual([]);
    expect(cancelled.workbench.getState()).toMatchObject({ longOperation: false, errorText: "", noticeText: "" });

    const refused = await booted({
      export_audio: () => {
        throw "保真拼接要求相同采样率与声道；本次未做重采样或声道转换";
      },
    });
    refused.workbench.getState().exportQueue.push(1);
    await refused.workbench.exportAudio(false);
    expect(refused.workbench.getState()).toMatchObject({
      longOperation: false,
      errorText: "保真拼接要求相同采样率与声道；本次未做重采样或声道转换",
    });
  });
});
