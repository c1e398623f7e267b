import { fail, succeed, type Outcome } from "../common/Outcome";
import type { ExportResult } from "../native/records";
import type { Cue } from "./ShowDocument";

export const staleQueueRefusal = "导出队列包含已分割或撤销的片段，请移除失效项后重试";

/** The cue of every queue entry, in queue order with repeats; the first key without a cue fails it all. */
export function resolveExportQueue(cues: readonly Cue[], queue: readonly number[]): Outcome<Cue[]> {
  const byKey = new Map(cues.map((cue) => [cue.key, cue]));
  const parts: Cue[] = [];
  for (const key of queue) {
    const cue = byKey.get(key);
    if (!cue) return fail(staleQueueRefusal);
    parts.push(cue);
  }
  return succeed(parts);
}

const frameGrouping = new Intl.NumberFormat("zh-CN", { useGrouping: true, maximumFractionDigits: 0 });

/** The notice after an export of `partCount` parts into `path`. */
export function exportNotice(partCount: number, result: ExportResult & { path: string }): string {
  const { sampleRate, channels, sampleFormat, frames, processed, decodeWarnings, path } = result;
  return (
    `已导出 ${partCount} 个片段 · ${sampleRate} Hz / ${channels} CH / ${sampleFormat} · ` +
    `${frameGrouping.format(frames)} 采样帧` +
    (processed ? " · 已应用淡化" : " · 保留源采样精度") +
    (decodeWarnings.length > 0 ? " · 源音频有读取提示，请完整试听导出结果" : "") +
    ` → ${path}`
  );
}
