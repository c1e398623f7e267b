import { exportNotice, resolveExportQueue } from "../show/exportQueue";
import { showLimits, type Cue } from "../show/ShowDocument";
import type { WorkbenchContext } from "../state/WorkbenchContext";

export const queueFullRefusal = "拼接队列最多保存 5000 个片段";

/** The export queue's operations and the two export actions. */
export function createExportFlow(context: WorkbenchContext, pushUndo: () => void) {
  const { api, inShell, getState, update, conditions, showFailure } = context;

  /** The selected cues in cue-list order, else the focused cue. */
  function cuesToAdd(): Cue[] {
    const { cues, selection } = getState();
    if (selection.length > 0) return cues.filter((cue) => selection.includes(cue.key));
    const { focusedCue } = conditions();
    return focusedCue ? [focusedCue] : [];
  }

  function addToQueue(): void {
    if (conditions().editingBlocked) return;
    const adding = cuesToAdd();
    if (adding.length === 0) return;
    if (getState().exportQueue.length + adding.length > showLimits.queue) {
      update(() => ({ errorText: queueFullRefusal }));
      return;
    }
    pushUndo();
    update((current) => ({ exportQueue: [...current.exportQueue, ...adding.map((cue) => cue.key)] }));
  }

  function moveQueueEntry(index: number, step: -1 | 1): void {
    const { longOperation, exportQueue } = getState();
    const other = index + step;
    if (longOperation || index < 0 || index >= exportQueue.length || other < 0 || other >= exportQueue.length) return;
    pushUndo();
    const queue = [...exportQueue];
    [queue[index], queue[other]] = [queue[other]!, queue[index]!];
    update(() => ({ exportQueue: queue }));
  }

  function removeQueueEntry(index: number): void {
    const { longOperation, exportQueue } = getState();
    if (longOperation || index < 0 || index >= exportQueue.length) return;
    pushUndo();
    update((current) => ({ exportQueue: current.exportQueue.filter((_, at) => at !== index) }));
  }

  function setExportFades(on: boolean): void {
    if (getState().longOperation) return;
    update(() => ({ exportFades: on, changed: true }));
  }

  async function exportAudio(regionOnly: boolean): Promise<void> {
    if (!inShell || getState().longOperation) return;
    const { focusedCue } = conditions();
    let parts: Cue[];
    if (regionOnly) {
      if (!focusedCue) return;
      parts = [focusedCue];
    } else {
      const resolved = resolveExportQueue(getState().cues, getState().exportQueue);
      if (!resolved.ok) {
        update(() => ({ errorText: resolved.message }));
        return;
      }
      parts = resolved.value;
    }
    if (parts.length === 0) return;
    update(() => ({ longOperation: true }));
    try {
      const result = await api.export(parts, getState().exportFades);
      if (result) update(() => ({ noticeText: exportNotice(parts.length, result), errorText: "" }));
    } catch (failure) {
      showFailure(failure);
    } finally {
      update(() => ({ longOperation: false }));
    }
  }

  return { addToQueue, moveQueueEntry, removeQueueEntry, setExportFades, exportAudio };
}
