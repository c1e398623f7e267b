import { failureText } from "../native/failureText";
import { isVideoPath } from "../native/extensions";
import type { ImportedAudio } from "../native/records";
import { showLimits, type Cue } from "../show/ShowDocument";
import type { WorkbenchContext } from "../state/WorkbenchContext";
import { importedCue } from "./importedCue";
import { fileName } from "../common/fileName";
import { importNotice } from "./importNotice";

export const importRefusal = "请先停止播放、退出设置并解除演出锁定，再导入素材";
export const showFileRefusal = "请先完成演出文件的打开或保存，再导入素材";
const showFull = "每个演出最多保存 2000 条素材，已导入的内容保留。";
const shownMessages = 15;

/**
 * Picking, dropping and importing files one at a time, and the route-test tones. `started` settles once
 * the start-up has restored the stored show: cues added before that would be replaced by it.
 */
export function createImportFlow(context: WorkbenchContext, pushUndo: () => void, started: Promise<void>) {
  const { api, inShell, getState, update, conditions, showFailure } = context;

  const pickAllowed = () => inShell && !conditions().editingBlocked;

  async function pickWith(pick: () => Promise<string | string[] | null>): Promise<void> {
    if (!pickAllowed()) return;
    let picked: string | string[] | null;
    try {
      picked = await pick();
    } catch (failure) {
      showFailure(failure);
      return;
    }
    if (picked === null) return;
    await importPaths(typeof picked === "string" ? [picked] : picked);
  }

  async function importPaths(paths: readonly string[]): Promise<void> {
    if (!getState().ready) await started;
    const start = getState();
    if (!inShell || conditions().editingBlocked || start.importing || start.page === "settings") {
      update(() => ({ errorText: importRefusal }));
      return;
    }
    // A show file's dialog (open or save) builds on the cue list as it stood when it came up; the shell
    // still delivers drops behind it, and cues added then would be lost when it ends.
    if (start.saving) {
      update(() => ({ errorText: showFileRefusal }));
      return;
    }
    update(() => ({ importing: true, importCancel: false, longOperation: true, importProgress: "正在扫描素材…" }));
    try {
      let expanded;
      try {
        expanded = await api.expand([...paths]);
      } catch (failure) {
        showFailure(failure);
        return;
      }
      const messages = [...expanded.warnings];
      const files = expanded.files;
      const built: Cue[] = [];
      const records = new Map<string, ImportedAudio>();
      const extractedPaths = new Set<string>();
      const target = { groups: start.groups, groupFilter: start.groupFilter, settings: start.applied };
      for (const [index, path] of files.entries()) {
        if (getState().importCancel) break;
        if (start.cues.length + start.offline.length + built.length >= showLimits.cues) {
          messages.push(showFull);
          break;
        }
        const video = isVideoPath(path);
        const name = fileName(path);
        update(() => ({
          importProgress: `${video ? "正在提取视频音轨" : "正在导入"} ${index + 1} / ${files.length} · ${name}`,
        }));
        try {
          let record = records.get(path);
          if (!record) {
            record = video ? await api.extractVideo(path) : await api.import(path);
            records.set(path, record);
            if (video && record.path) extractedPaths.add(path);
          }
          built.push(importedCue(record, start.cues.length + built.length, target));
        } catch (failure) {
          messages.push(`${name}：${failureText(failure)}`);
        }
      }
      if (built.length > 0) {
        pushUndo();
        // The first new cue takes the focus, unless the operator moved it while the files decoded (lined up
        // the next cue of the show): a GO then plays what he chose, not the file that came in meanwhile.
        const moved = getState().focusedKey !== start.focusedKey;
        update(() => ({
          cues: [...start.cues, ...built],
          ...(moved ? {} : { focusedKey: built[0]!.key, keptCursor: built[0]!.region.start }),
        }));
      }
      update((current) => ({
        noticeText: importNotice(current.importCancel, built, files.length === 0, extractedPaths.size),
        ...(messages.length > 0 ? { errorText: messages.slice(0, shownMessages).join("；") } : {}),
      }));
    } finally {
      update(() => ({ importing: false, longOperation: false, importProgress: null }));
    }
  }

  async function loadRouteTones(): Promise<void> {
    if (!getState().ready) await started;
    if (!pickAllowed()) return;
    update(() => ({ longOperation: true }));
    try {
      const records = await api.diagnostics();
      const state = getState();
      const target = { groups: state.groups, groupFilter: state.groupFilter, settings: state.applied };
      const tones = records.map((record, index) => importedCue(record, state.cues.length + index, target));
      if (tones.length > 0) {
        update((current) => ({ cues: [...current.cues, ...tones], focusedKey: tones[0]!.key, keptCursor: 0 }));
      }
      update(() => ({ noticeText: "已载入真实通路测试音。点击播放可检测声卡；测试音不写入工程。" }));
    } catch (failure) {
      showFailure(failure);
    } finally {
      update(() => ({ longOperation: false }));
    }
  }

  /** One "lumetra-native-drop" event. */
  function onDropEvent(payload: unknown): void {
    const event = (payload ?? {}) as { type?: unknown; paths?: unknown };
    if (event.type === "enter" || event.type === "over") {
      if (!getState().dropOverlay) update(() => ({ dropOverlay: true }));
    } else if (event.type === "leave") {
      update(() => ({ dropOverlay: false }));
    } else if (event.type === "drop") {
      update(() => ({ dropOverlay: false }));
      const paths = Array.isArray(event.paths) ? event.paths.filter((path): path is string => typeof path === "string") : [];
      void importPaths(paths);
    }
  }

  return {
    pickFiles: () => pickWith(() => api.pick()),
    pickFolder: () => pickWith(() => api.pickFolder()),
    importPaths,
    cancelImport: () => update(() => ({ importCancel: true })),
    loadRouteTones,
    onDropEvent,
  };
}
