import type { WorkbenchConditions } from "../state/conditions";
import type { WorkbenchContext } from "../state/WorkbenchContext";
import { showLimits, type Cue } from "../show/ShowDocument";
import { rekeyPlaces } from "../show/offlinePlaces";
import { splitCue } from "../show/showEdits";

/** Whether the split button can be pressed: a focused cue, editing allowed, the cursor strictly inside its region. */
export function canSplitAtCursor({ focusedCue, editingBlocked, cursorFrame }: WorkbenchConditions): boolean {
  return focusedCue !== null && !editingBlocked && cursorFrame > focusedCue.region.start && cursorFrame < focusedCue.region.end;
}

/** Splits the focused cue at the cursor into two cues in its place; the export queue takes both parts. */
export function createSplitSelected(context: WorkbenchContext, commitCues: (cues: Cue[]) => void) {
  const { getState, update, conditions } = context;
  return function splitSelected(): void {
    const { focusedCue, editingBlocked, cursorFrame } = conditions();
    if (!focusedCue || editingBlocked) return;
    const { cues, offline, exportQueue } = getState();
    const held = exportQueue.filter((key) => key === focusedCue.key).length;
    if (cues.length + offline.length >= showLimits.cues || exportQueue.length + held > showLimits.queue) {
      update(() => ({ errorText: "素材或拼接队列达到演出文件上限，请先移除不需要的条目" }));
      return;
    }
    const result = splitCue(focusedCue, cursorFrame);
    if (!result.ok) {
      context.showFailure(new Error(result.message));
      return;
    }
    const [partA, partB] = result.value;
    commitCues(cues.flatMap((cue) => (cue.key === focusedCue.key ? [partA, partB] : [cue])));
    update((current) => ({
      focusedKey: partA.key,
      exportQueue: current.exportQueue.flatMap((key) => (key === focusedCue.key ? [partA.key, partB.key] : [key])),
      offline: rekeyPlaces(current.offline, focusedCue.key, partB.key, partA.key),
      keptCursor: partA.region.start,
      noticeText: "分割完成，源文件保持完整。将片段按顺序加入导出队列。",
    }));
  };
}
