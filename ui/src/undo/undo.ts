import type { Cue } from "../show/ShowDocument";
import type { WorkbenchContext } from "../state/WorkbenchContext";
import type { UndoSnapshot } from "../state/WorkbenchState";
import { allCuesFilter } from "../show/ShowDocument";

const undoDepth = 30;

/** Undo snapshots and the undoable change of the cue list. */
export function createUndo({ getState, update, conditions }: WorkbenchContext) {
  // What the last commit left, so that a held key's next commit can tell that nothing came between.
  let lastCommit: { byKey: boolean; snapshot: UndoSnapshot | undefined; cues: Cue[] } | null = null;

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

  /**
   * Records an undo step and replaces the cue list. `keyRepeat` is set for an edit made by a key press
   * (true for its auto-repeat): a held key's repeats join the step of the press before them, provided
   * that press was the last commit and nothing changed the show since.
   */
  function commitCues(cues: Cue[], keyRepeat?: boolean): void {
    const current = getState();
    const joins =
      keyRepeat === true &&
      lastCommit !== null &&
      lastCommit.byKey &&
      lastCommit.cues === current.cues &&
      lastCommit.snapshot === current.undoStack.at(-1);
    if (!joins) pushUndo();
    update(() => ({ cues, changed: true }));
    lastCommit = { byKey: keyRepeat !== undefined, snapshot: getState().undoStack.at(-1), cues: getState().cues };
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
      // The whole list is shown again, the search too: the first cue, now focused and selected, is in sight.
      groupFilter: allCuesFilter,
      search: "",
      focusedKey: first,
      selection: first === null ? [] : [first],
      changed: true,
    }));
  }

  return { pushUndo, commitCues, undo };
}
