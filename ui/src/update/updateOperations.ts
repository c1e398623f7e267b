import type { UpdateOperations } from "../state/Workbench";
import type { WorkbenchContext } from "../state/WorkbenchContext";
import { createInstallConfirmation } from "./confirmUpdateInstall";
import type { UpdaterClient } from "./updaterClient";

/** The update panel's install and the banner's way to the release notes. */
export function createUpdateOperations(
  context: WorkbenchContext,
  updater: UpdaterClient,
  saveBeforeInstall: () => Promise<string | null>,
): UpdateOperations {
  const { update } = context;
  return {
    confirmUpdateInstall: createInstallConfirmation(context, updater, saveBeforeInstall),
    showUpdateNotes: () => update(() => ({ page: "settings", settingsTab: "updates" })),
  };
}
