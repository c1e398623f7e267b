import type { Cue } from "../show/ShowDocument";
import type { EditingOperations } from "../state/Workbench";
import type { WorkbenchContext } from "../state/WorkbenchContext";

/** The inspector's moves and removal of the focused cue. */
export function createCueOrder(
  context: WorkbenchContext,
  commitCues: (cues: Cue[]) => void,
): Pick<EditingOperations, "moveFocusedCue" | "removeFocusedCue"> {
  const { getState, update, conditions } = context;

  function moveFocusedCue(step: -1 | 1): void {
    const { focusedCue, editingBlocked } = conditions();
    if (!focusedCue || editingBlocked) return;
    const state = getState();
    const index = state.cues.findIndex((cue) => cue.key === focusedCue.key);
    const other = index + step;
    if (other < 0 || other >= state.cues.length) return;
    const cues = [...state.cues];
    [cues[index], cues[other]] = [cues[other]!, cues[index]!];
    commitCues(cues);
  }

  function removeFocusedCue(): void {
    const { focusedCue, editingBlocked } = conditions();
    if (!focusedCue || editingBlocked) return;
    commitCues(getState().cues.filter((cue) => cue.key !== focusedCue.key));
    update((current) => ({ exportQueue: current.exportQueue.filter((key) => key !== focusedCue.key), focusedKey: null }));
  }

  return { moveFocusedCue, removeFocusedCue };
}
