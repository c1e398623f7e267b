import { canSplitAtCursor } from "./splitSelected";
import type { LayoutProps } from "../state/Workbench";

/** "在游标处分割" of the edit view's action row. */
export function SplitButton({ workbench, conditions }: Omit<LayoutProps, "state">) {
  return (
    <button
      type="button"
      title="先将波形游标移到 IN 与 OUT 之间，再分割"
      disabled={!canSplitAtCursor(conditions)}
      onClick={workbench.splitSelected}
    >
      在游标处分割
    </button>
  );
}
