import type { Cue } from "../show/ShowDocument";
import type { WorkbenchContext } from "../state/WorkbenchContext";
import type { UndoSnapshot } from "../state/WorkbenchState";
import { allCuesFilter } from "../show/ShowDocument";

const undoDepth = 30;

/** Undo snapshots and the undoable change of the cue list. */
export function createUndo({ getState, update, conditions }: WorkbenchContext) {
  /** Records a snapshot before an edit and marks the show changed. */
  function pushUndo(): void {
    update((current) => {
      const snapshot: UndoSnapshot = {
        cues: current.cues,
        exportQueue: current.exportQueue,
        groups: current.groups,
        offline: current.offline,
      };
      return { changed: true, undoStack: [...current.undoStack, snapshot].slice(-undoDepth) };
    });
  }

  function commitCues(cues: Cue[]): void {
    pushUndo();
    update(() => ({ cues }));
  }

  function undo(): void {
    const snapshot = getState().undoStack.at(-1);
    if (!snapshot || conditions().editingBlocked) return;
    const first = snapshot.cues[0]?.key ?? null;
    update((current) => ({
      undoStack: current.undoStack.slice(0, -1),
      cues: snapshot.cues,
      groups: snapshot.groups,
      offline: snapshot.offline,
      exportQueue: snapshot.exportQueue,
      groupFilter: allCuesFilter,
      focusedKey: first,
      selection: first === null ? [] : [first],
      changed: true,
    }));
  }

  return { pushUndo, commitCues, undo };
}
