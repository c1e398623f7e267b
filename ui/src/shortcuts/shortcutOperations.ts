import type { WorkbenchContext } from "../state/WorkbenchContext";

/** Workbench operations that only the keyboard reaches. */
export function createShortcutOperations(context: WorkbenchContext) {
  const { update } = context;

  return {
    /** No focused cue, no selection, no open cue menu. */
    clearSelection(): void {
      update(() => ({ focusedKey: null, selection: [], cueMenu: null }));
    },
  };
}
