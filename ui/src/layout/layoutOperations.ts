import type { LayoutOperations } from "../state/Workbench";
import type { WorkbenchContext } from "../state/WorkbenchContext";
import type { WorkbenchState } from "../state/WorkbenchState";

/** Shown on the edit page until closed there, and wherever the operator opened it. */
export function inspectorShown(state: WorkbenchState): boolean {
  return state.inspectorOpened || (state.page === "edit" && !state.inspectorClosedInEdit);
}

/** The page shown and the inspector beside the cards. */
export function createLayoutOperations(context: WorkbenchContext): LayoutOperations {
  const { getState, update } = context;

  function closeInspector(): void {
    update(() => ({ inspectorOpened: false, inspectorClosedInEdit: true }));
  }

  return {
    setPage: (page) => update(() => ({ page, ...(page === "edit" ? { inspectorClosedInEdit: false } : {}) })),
    openInspector: () => update(() => ({ inspectorOpened: true })),
    closeInspector,
    toggleInspector: () => (inspectorShown(getState()) ? closeInspector() : update(() => ({ inspectorOpened: true }))),
  };
}
