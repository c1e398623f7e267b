import type { DeviceInventory, WorkspaceStatus } from "../../native/records";
import type { Settings } from "../../native/Settings";
import type { StatusSource } from "../../state/useLiveStatus";

/** Everything a tab of the page reads and writes. */
export interface TabProps {
  draft: Settings;
  onDraftChange(draft: Settings): void;
  inventory: DeviceInventory;
  status: WorkspaceStatus | null;
  statusSource: StatusSource;
  inShell: boolean;
  onRefreshDevices(): void;
  showFailure(failure: unknown): void;
}
