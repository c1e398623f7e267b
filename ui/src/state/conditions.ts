import type { OutputStatus, TimecodeStatus } from "../native/records";
import type { UiSettings } from "../native/Settings";
import type { Cue } from "../show/ShowDocument";
import type { WorkbenchState } from "./WorkbenchState";

/** The terms every operation decides by; recomputed from the state, never stored. */
export interface WorkbenchConditions {
  audioStatus: OutputStatus | null;
  timecodeStatus: TimecodeStatus | null;
  loadedCue: Cue | null;
  focusedCue: Cue | null;
  engineUnavailable: boolean;
  editingBlocked: boolean;
  /** Inside the shell until the start-up has been taken over: the settings and the view may not change yet. */
  restoring: boolean;
  targetGroup: string | null;
  cursorFrame: number;
  interfaceSettings: UiSettings;
  updateProtection: boolean;
}

export function deriveConditions(state: WorkbenchState, inShell: boolean): WorkbenchConditions {
  const audioStatus = state.status?.audio ?? null;
  const timecodeStatus = state.status?.timecode ?? null;
  const loadedCue = audioStatus ? (state.cues.find((cue) => cue.key === audioStatus.cueId) ?? null) : null;
  const focusedCue =
    state.focusedKey === null ? null : (state.cues.find((cue) => cue.key === state.focusedKey) ?? null);
  const playing = audioStatus?.playing === true;
  const editingBlocked = state.showLock || playing || state.longOperation;
  const cursorFrame =
    focusedCue && loadedCue && focusedCue.key === loadedCue.key && audioStatus ? audioStatus.frame : state.keptCursor;
  return {
    audioStatus,
    timecodeStatus,
    loadedCue,
    focusedCue,
    engineUnavailable: !inShell || !audioStatus || audioStatus.fault,
    editingBlocked,
    restoring: inShell && !state.ready,
    targetGroup: state.groups.includes(state.groupFilter) ? state.groupFilter : null,
    cursorFrame,
    interfaceSettings: state.page === "settings" ? state.draft.ui : state.applied.ui,
    updateProtection:
      state.showLock ||
      state.longOperation ||
      state.saving ||
      playing ||
      (timecodeStatus !== null && timecodeStatus.chase !== "off") ||
      timecodeStatus?.rolling === true,
  };
}

/** The inspector beside the cards: shown on the edit page until closed there, and wherever the operator opened it. */
export function inspectorShown(state: WorkbenchState): boolean {
  return state.inspectorOpened || (state.page === "edit" && !state.inspectorClosedInEdit);
}
