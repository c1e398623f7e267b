import { AudioLines } from "lucide-react";
import { isFullRegion } from "../show/region";
import { formatClock } from "../show/showEdits";
import type { LayoutProps } from "../state/Workbench";
import { WaveformEditor } from "./WaveformEditor";
import { useLiveStatus } from "../state/useLiveStatus";
import { LiveText } from "../common/LiveText";

const iconAudioLines16 = <AudioLines size={16} />;

/** The deck's waveform: heading, the editor for the focused cue, and the region bar with its quick actions. */
export function WavePanel({ workbench, state, conditions }: LayoutProps) {
  const { focusedCue: cue, loadedCue, engineUnavailable } = conditions;
  // The cursor is the engine's frame while the focused cue is the loaded one; it follows every poll.
  const followsEngine = cue !== null && loadedCue?.key === cue.key;
  const cursorFrame = useLiveStatus(workbench, (status) => (followsEngine ? status?.audio?.frame : undefined) ?? state.keptCursor);
  const rate = cue?.asset.sampleRate ?? 48000;
  const region = cue?.region ?? { start: 0, end: 0, fadeIn: 0, fadeOut: 0 };
  const frames = cue?.asset.frames ?? 0;
  const rangeBlocked = !cue || state.showLock || state.longOperation;
  return (
    <section className="wave-panel top-wave">
      <div className="wave-heading">
        <div>
          {iconAudioLines16}
          <strong>{cue?.name ?? "波形工作区"}</strong>
          <span>波形 · 拖动定位</span>
        </div>
        <LiveText className="mono" text={formatClock(cursorFrame, rate)} />
      </div>
      <WaveformEditor
        cue={cue}
        frame={cursorFrame}
        disabled={engineUnavailable}
        rangeDisabled={state.showLock || state.longOperation || !workbench.inShell}
        onSeek={workbench.seek}
        onScrubStart={workbench.scrubStart}
        onRegionCommit={workbench.setSelectedRegion}
      />
      <div className="region-bar">
        <i className="in-dot" />
        IN
        <span className="mono">{formatClock(region.start, rate)}</span>
        <i className="out-dot" />
        OUT
        <span className="mono">{formatClock(region.end, rate)}</span>
        <span className="region-duration">
          区间
          <span className="mono">{formatClock(region.end - region.start, rate)}</span>
        </span>
        <div className="range-quick-actions">
          <button
            type="button"
            title="把当前游标设置为入点；可撤销"
            aria-label="将游标设为 IN 入点"
            disabled={rangeBlocked}
            onClick={() => workbench.setMarkerAtCursor("start")}
          >
            ↦ IN
          </button>
          <button
            type="button"
            title="把当前游标设置为出点；可撤销"
            aria-label="将游标设为 OUT 出点"
            disabled={rangeBlocked}
            onClick={() => workbench.setMarkerAtCursor("end")}
          >
            OUT ↤
          </button>
          <button
            type="button"
            className="reset-range-btn"
            title="恢复 IN=开头、OUT=结尾，保留其他设置；可撤销"
            aria-label="恢复整段音频范围"
            disabled={rangeBlocked || isFullRegion(region, frames)}
            onClick={workbench.resetRegion}
          >
            恢复整段
          </button>
        </div>
      </div>
    </section>
  );
}
