import { ArrowDown, ArrowUp, Scissors, X } from "lucide-react";
import { SplitButton } from "../editing/SplitButton";
import type { LayoutProps } from "../state/Workbench";

const iconScissors15 = <Scissors size={15} />;
const iconArrowUp12 = <ArrowUp size={12} />;
const iconArrowDown12 = <ArrowDown size={12} />;
const iconX12 = <X size={12} />;

/** The export queue of the edit page: its actions, the numbered entries and the fades option. */
export function ExportQueue({ workbench, state, conditions }: LayoutProps) {
  const { focusedCue, editingBlocked } = conditions;
  const busy = state.longOperation;
  const queue = state.exportQueue;
  const names = new Map(state.cues.map((cue) => [cue.key, cue.name]));
  return (
    <section className="edit-queue" aria-label="片段拼接">
      <div>
        {iconScissors15}
        <b>片段拼接 / EXPORT</b>
        <span>按加入顺序拼接 · 原文件保持完整</span>
      </div>
      <div className="edit-actions">
        <SplitButton workbench={workbench} conditions={conditions} />
        <button type="button" disabled={focusedCue === null || editingBlocked} onClick={workbench.addToQueue}>
          加入所选片段
        </button>
        <button type="button" disabled={state.undoStack.length === 0 || editingBlocked} onClick={workbench.undo}>
          撤销
        </button>
        <button type="button" disabled={queue.length === 0 || busy || !workbench.inShell} onClick={() => void workbench.exportAudio(false)}>
          拼接导出 WAV
        </button>
        <button type="button" disabled={focusedCue === null || busy || !workbench.inShell} onClick={() => void workbench.exportAudio(true)}>
          导出当前区间
        </button>
      </div>
      {queue.length > 0 && (
        <ol>
          {queue.map((key, index) => {
            const n = index + 1;
            return (
              <li key={`${index}-${key}`}>
                <span className="mono">{n}</span>
                <span>{names.get(key) ?? "片段已失效，请移除"}</span>
                <button type="button" aria-label={`片段 ${n} 上移`} disabled={busy || index === 0} onClick={() => workbench.moveQueueEntry(index, -1)}>
                  {iconArrowUp12}
                </button>
                <button
                  type="button"
                  aria-label={`片段 ${n} 下移`}
                  disabled={busy || index === queue.length - 1}
                  onClick={() => workbench.moveQueueEntry(index, 1)}
                >
                  {iconArrowDown12}
                </button>
                <button type="button" aria-label={`移除片段 ${n}`} disabled={busy} onClick={() => workbench.removeQueueEntry(index)}>
                  {iconX12}
                </button>
              </li>
            );
          })}
        </ol>
      )}
      <div className="export-quality">
        <label>
          <input
            type="checkbox"
            checked={state.exportFades}
            disabled={busy}
            onChange={(event) => workbench.setExportFades(event.currentTarget.checked)}
          />
          导出包含淡入淡出处理
        </label>
        <span>默认按源精度输出新 WAV；不重采样、不改变声道、不经过主音量。</span>
      </div>
      {queue.length === 0 && <p>选择片段后加入队列。支持重复加入和移除；保真拼接要求相同采样率与声道；不兼容时会拒绝导出。</p>}
    </section>
  );
}
