import type { LayoutOperations } from "../state/Workbench";
import { inspectorShown } from "../state/conditions";
import type { WorkbenchContext } from "../state/WorkbenchContext";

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
