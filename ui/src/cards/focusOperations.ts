import type { CardOperations } from "../state/Workbench";
import type { WorkbenchContext } from "../state/WorkbenchContext";

/** The filters of the card area and the focus step over the cue list. */
export function createFocusOperations(
  context: WorkbenchContext,
): Pick<CardOperations, "setGroupFilter" | "setSearch" | "stepFocus"> {
  const { getState, update } = context;

  // The step runs over the whole cue list, whatever the filter shows.
  function stepFocus(step: -1 | 1): void {
    const { cues, focusedKey } = getState();
    if (cues.length === 0) return;
    const at = focusedKey === null ? -1 : cues.findIndex((cue) => cue.key === focusedKey);
    const cue = cues[Math.min(cues.length - 1, Math.max(0, at + step))]!;
    update(() => ({ focusedKey: cue.key, keptCursor: cue.region.start }));
  }

  return {
    setGroupFilter: (filter) => update(() => ({ groupFilter: filter })),
    setSearch: (text) => update(() => ({ search: text })),
    stepFocus,
  };
}
