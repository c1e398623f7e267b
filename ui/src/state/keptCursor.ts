import type { Cue } from "../show/ShowDocument";
import type { WorkbenchState } from "./WorkbenchState";

function focusedIn(state: WorkbenchState): Cue | null {
  return state.focusedKey === null ? null : (state.cues.find((cue) => cue.key === state.focusedKey) ?? null);
}

/**
 * The kept cursor belongs to the focused cue: whichever way the focus moves to another cue (start-up,
 * menus, the marquee, select all, undo, opening a show), a change that names no cursor of its own puts it
 * on the new cue's IN, so the marker and split edits never take a frame of the cue focused before.
 */
export function keepCursorWithFocus(
  previous: WorkbenchState,
  next: WorkbenchState,
  change: Partial<WorkbenchState>,
): Partial<WorkbenchState> {
  if ("keptCursor" in change) return {};
  if (next.focusedKey === previous.focusedKey && next.cues === previous.cues) return {};
  const cue = focusedIn(next);
  if (!cue) return {};
  const before = focusedIn(previous);
  // The same cue with the same region (a colour or group edit, a reorder) keeps its cursor.
  if (before && before.key === cue.key && before.region.start === cue.region.start && before.region.end === cue.region.end) {
    return {};
  }
  return cue.region.start === next.keptCursor ? {} : { keptCursor: cue.region.start };
}
