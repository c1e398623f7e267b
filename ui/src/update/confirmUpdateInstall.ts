import type { WorkbenchContext } from "../state/WorkbenchContext";
import type { UpdaterClient } from "./updaterClient";

/** Value for value, members by name: the settings draft against the applied settings. */
function sameValue(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const keysA = Object.keys(a);
  const keysB = Object.keys(b);
  if (keysA.length !== keysB.length) return false;
  return keysA.every(
    (key) => Object.hasOwn(b, key) && sameValue((a as Record<string, unknown>)[key], (b as Record<string, unknown>)[key]),
  );
}

/**
 * The workbench's install operation: refuses while the show is being worked on or the settings draft is not
 * applied, stores the show (local storage, and its file when it has one) and only then asks for the install.
 * When saving fails, `saveBeforeInstall` has shown why and nothing is requested.
 */
export function createInstallConfirmation(
  context: Pick<WorkbenchContext, "getState" | "update">,
  updater: UpdaterClient,
  saveBeforeInstall: () => Promise<string | null>,
): () => Promise<void> {
  return async () => {
    const state = context.getState();
    if (state.showLock || state.longOperation || state.saving || state.importing) {
      context.update(() => ({ errorText: "请先结束编辑、保存操作并解除演出锁定" }));
      return;
    }
    if (!sameValue(state.draft, state.applied)) {
      context.update(() => ({ errorText: "请先保存并应用设备设置，或返回演出后重新打开更新设置" }));
      return;
    }
    const snapshot = await saveBeforeInstall();
    if (snapshot === null) return;
    await updater.install(snapshot);
  };
}
