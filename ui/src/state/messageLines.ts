import { failureText } from "../native/failureText";
import type { MessageOperations } from "./Workbench";
import type { WorkbenchState } from "./WorkbenchState";

/** The error line and the notice line: each is set by a new text and emptied only by its close button. */
export function createMessageLines(
  update: (change: (current: WorkbenchState) => Partial<WorkbenchState>) => void,
): MessageOperations {
  return {
    showFailure: (failure) => update(() => ({ errorText: failureText(failure) })),
    showNotice: (text) => update(() => ({ noticeText: text })),
    closeError: () => update(() => ({ errorText: "" })),
    closeNotice: () => update(() => ({ noticeText: "" })),
  };
}
