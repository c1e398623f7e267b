import type { WorkbenchState } from "./WorkbenchState";

/**
 * Keeps the selection in step with the focus and the filters: no focused cue empties the selection, a
 * focused cue outside it becomes the only selected cue, and a new group filter or search empties it, unless
 * the change that set the filter chose the selection itself (undo, opening a show).
 */
export function keepSelectionConsistent(
  previous: WorkbenchState,
  next: WorkbenchState,
  change: Partial<WorkbenchState> = {},
): Partial<WorkbenchState> {
  if ((next.groupFilter !== previous.groupFilter || next.search !== previous.search) && !("selection" in change)) {
    if (next.selection.length > 0) return { selection: [] };
  }
  if (next.focusedKey === previous.focusedKey) return {};
  if (next.focusedKey === null) return next.selection.length > 0 ? { selection: [] } : {};
  return next.selection.includes(next.focusedKey) ? {} : { selection: [next.focusedKey] };
}

/**
 * A card's menu names its cue and acts on the focused one: once the focus moves on (a key, a controller), the
 * menu would act on another cue than it names, so it closes.
 */
export function keepMenuWithFocus(_previous: WorkbenchState, next: WorkbenchState): Partial<WorkbenchState> {
  const menu = next.cueMenu;
  return menu !== null && menu.key !== 0 && next.focusedKey !== menu.key ? { cueMenu: null } : {};
}

/**
 * Marks the loaded cue played when it starts playing, or when it first shows up positioned past its IN
 * (a paused load by a seek). Runs once per new engine status.
 */
export function markPlayed(state: WorkbenchState): Partial<WorkbenchState> {
  const audio = state.status?.audio;
  if (!audio) return {};
  const cue = state.cues.find((item) => item.key === audio.cueId);
  if (!cue) return {};
  const previous = state.playedObservation;
  const otherCue = previous === null || previous.key !== cue.key;
  const started = audio.playing && (otherCue || !previous.playing);
  const positioned = otherCue && audio.frame > cue.region.start;
  const observation = { key: cue.key, playing: audio.playing };
  if ((started || positioned) && !state.playedKeys.has(cue.key)) {
    return { playedObservation: observation, playedKeys: new Set([...state.playedKeys, cue.key]) };
  }
  return { playedObservation: observation };
}

/**
 * A notice tells of the show as the edit before it left it ("removed 1 cue, undo brings it back"). Once that
 * edit's snapshot has left the undo stack (undone, or the show replaced), the notice describes a show that is
 * gone. `given` is whether this change set the notice itself.
 */
export function keepNoticeCurrent(next: WorkbenchState, given: boolean): Partial<WorkbenchState> {
  if (given) return { noticeAfter: next.noticeText === "" ? null : (next.undoStack.at(-1) ?? null) };
  if (next.noticeAfter === null || next.undoStack.includes(next.noticeAfter)) return {};
  return { noticeText: "", noticeAfter: null };
}
