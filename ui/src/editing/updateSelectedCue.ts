import type { CuePatch } from "../state/Workbench";
import type { WorkbenchContext } from "../state/WorkbenchContext";
import { nextCueKey } from "../show/cueKeys";
import { rekeyPlaces } from "../show/offlinePlaces";
import { isRegionValid } from "../show/region";
import type { Cue } from "../show/ShowDocument";

/**
 * Merges a patch into the focused cue; an edit of what the engine plays gives the cue a new key.
 * `engineHolds` answers from the launches the page has queued, as a status older than them names an old key.
 */
export function createUpdateSelectedCue(
  context: WorkbenchContext,
  commitCues: (cues: Cue[], keyRepeat?: boolean) => void,
  relaunchPaused: (edited: Cue, cursorFrame: number) => void,
  engineHolds: (key: number) => boolean,
) {
  const { getState, update, conditions } = context;
  return function updateSelectedCue(patch: CuePatch, forced = false, keyRepeat?: boolean): boolean {
    const state = getState();
    const { focusedCue, editingBlocked, engineUnavailable, cursorFrame } = conditions();
    if (!focusedCue || state.showLock || state.longOperation || (!forced && editingBlocked)) return false;
    const rekey = "region" in patch || "looped" in patch || "followNext" in patch;
    const merged: Cue = { ...focusedCue, ...patch, ...(rekey ? { key: nextCueKey() } : {}) };
    if (!isRegionValid(merged.region, merged.asset.frames)) {
      update(() => ({ errorText: "IN / OUT 或淡化范围无效，原参数已保留" }));
      return false;
    }
    commitCues(state.cues.map((cue) => (cue.key === focusedCue.key ? merged : cue)), keyRepeat);
    if (!rekey) return true;
    const cursor = Math.min(Math.max(cursorFrame, merged.region.start), merged.region.end);
    // A played cue stays played under its new key (the old key stays marked too, for an undo to find).
    update((current) => ({
      focusedKey: merged.key,
      keptCursor: cursor,
      exportQueue: current.exportQueue.map((key) => (key === focusedCue.key ? merged.key : key)),
      offline: rekeyPlaces(current.offline, focusedCue.key, merged.key),
      ...(current.playedKeys.has(focusedCue.key) ? { playedKeys: new Set([...current.playedKeys, merged.key]) } : {}),
    }));
    if (engineHolds(focusedCue.key) && !engineUnavailable) relaunchPaused(merged, cursor);
    return true;
  };
}
