import { showLimits } from "../show/ShowDocument";
import type { WorkbenchContext } from "../workbench/WorkbenchContext";

/** Workbench operations that only the keyboard reaches. */
export function createShortcutOperations(context: WorkbenchContext) {
  const { getState, update } = context;

  return {
    /** No focused cue, no selection, no open cue menu. */
    clearSelection(): void {
      update(() => ({ focusedKey: null, selection: [], cueMenu: null }));
    },
    /** Adds the selected cues, or the focused cue when none is selected, to the export queue. */
    addToQueue(): void {
      const { selection, focusedKey } = getState();
      const keys = selection.length > 0 ? selection : focusedKey === null ? [] : [focusedKey];
      if (keys.length === 0) return;
      if (getState().exportQueue.length + keys.length > showLimits.queue) {
        update(() => ({ errorText: "素材或拼接队列达到演出文件上限，请先移除不需要的条目" }));
        return;
      }
      update((current) => ({ exportQueue: [...current.exportQueue, ...keys] }));
    },
  };
}
