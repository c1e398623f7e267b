import type { Region } from "../native/records";
import type { WorkbenchContext } from "../state/WorkbenchContext";
import { fullRegion, moveRegionEdge, sameRegion, type RegionEdge } from "../show/region";
import type { CuePatch } from "../state/Workbench";

/**
 * Region edits of the waveform, the deck and the marker keys: allowed while a clip plays, which is
 * paused first; an unchanged region is no edit (no new key, no undo step).
 */
export function createRegionEditing(
  context: WorkbenchContext,
  updateSelectedCue: (patch: CuePatch, forced?: boolean, keyRepeat?: boolean) => boolean,
) {
  const { getState, conditions, runSerial, api } = context;

  /** `keyRepeat` is given for a key press (true for its auto-repeat): a held key makes one undo step. */
  function setSelectedRegion(region: Region, keyRepeat?: boolean): void {
    const { focusedCue, audioStatus } = conditions();
    const state = getState();
    if (!focusedCue || state.showLock || state.longOperation || sameRegion(region, focusedCue.region)) return;
    if (audioStatus?.playing) void runSerial(() => api.transport("pause"));
    updateSelectedCue({ region }, true, keyRepeat);
  }

  /** IN or OUT at the cursor frame, clamped into the source with the fades cut to fit. */
  function setMarkerAtCursor(edge: RegionEdge): void {
    const { focusedCue, cursorFrame } = conditions();
    if (!focusedCue) return;
    setSelectedRegion(moveRegionEdge(focusedCue.region, focusedCue.asset.frames, edge, cursorFrame));
  }

  function resetRegion(): void {
    const { focusedCue } = conditions();
    if (!focusedCue) return;
    setSelectedRegion(fullRegion(focusedCue.region, focusedCue.asset.frames));
  }

  return { setSelectedRegion, setMarkerAtCursor, resetRegion };
}
