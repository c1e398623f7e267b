import type { NativeApi } from "../native/nativeClient";
import type { RunSerial } from "../native/runSerial";
import type { Cue } from "../show/ShowDocument";
import type { WorkbenchConditions } from "./conditions";
import type { WorkbenchState } from "./WorkbenchState";

/** What the workbench's operation groups share: the state, its conditions and the native side. */
export interface WorkbenchContext {
  api: NativeApi;
  inShell: boolean;
  getState(): WorkbenchState;
  update(change: (current: WorkbenchState) => Partial<WorkbenchState>): void;
  conditions(): WorkbenchConditions;
  runSerial: RunSerial;
  showFailure(failure: unknown): void;
  launch(cue: Cue): void;
}
