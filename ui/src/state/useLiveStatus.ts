import { useSyncExternalStore } from "react";
import type { WorkspaceStatus } from "../native/records";

/** Where the latest status reply is read; the workbench is one. */
export interface StatusSource {
  subscribe(listener: () => void): () => void;
  getState(): { status: WorkspaceStatus | null };
}

/**
 * A value picked from the latest status reply, for the few elements that follow every poll. `pick` must
 * return a plain value (text, number, flag): the element redraws when it changes, and only then.
 */
export function useLiveStatus<T>(source: StatusSource, pick: (status: WorkspaceStatus | null) => T): T {
  return useSyncExternalStore(source.subscribe, () => pick(source.getState().status));
}
