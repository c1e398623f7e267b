import { memo, useEffect, useId, useRef, useState, type KeyboardEvent, type PointerEvent } from "react";
import type { Region } from "../native/records";
import { moveRegionEdge, type RegionEdge } from "../show/region";
import type { Cue } from "../show/ShowDocument";
import { formatClock } from "../show/showEdits";
import { WaveHandle } from "./WaveHandle";
import { wavePaths } from "./wavePaths";
import { scrollView, viewFraction, viewPosition, wholeView, zoomFactor, zoomView, type WaveView } from "./waveView";

export interface WaveformEditorProps {
  cue: Cue | null;
  frame: number;
  disabled: boolean;
  rangeDisabled: boolean;
  onSeek(frame: number): void;
  onScrubStart(): void;
  onRegionCommit?: (region: Region) => void;
}

interface DragRecord {
  key: number;
  edge: RegionEdge;
  initial: Region;
  region: Region;
  originX: number;
  originFrame: number;
}

const rulerFractions = [0, 0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875, 1];
const fill = "#05090f";

/** The lanes change only with the peaks list, not at each status poll. */
const Lanes = memo(function Lanes({ peaks, clipLeft, clipRight }: { peaks: Cue["asset"]["peaks"]; clipLeft: string; clipRight: string }) {
  const [left, right] = wavePaths(peaks);
  return (
    <>
      <path className="wave-channel wave-left" d={left} clipPath={`url(#${clipLeft})`} fill="none" stroke="#52deff" strokeWidth={1.55} />
      <path className="wave-channel wave-right" d={right} clipPath={`url(#${clipRight})`} fill="none" stroke="#bba1ff" strokeWidth={1.55} />
    </>
  );
});

/** The grid, backgrounds and lane lines: the same for every cue. */
const Backdrop = memo(function Backdrop({ grid, clipLeft, clipRight }: { grid: string; clipLeft: string; clipRight: string }) {
  return (
    <>
      <defs>
        <pattern id={grid} width={62.5} height={37.5} patternUnits="userSpaceOnUse">
          <path d="M62.5 0H0V37.5" fill="none" stroke="#8daddb" strokeOpacity={0.18} strokeWidth={0.7} />
        </pattern>
        <clipPath id={clipLeft}>
          <rect x={0} y={10} width={1000} height={65} />
        </clipPath>
        <clipPath id={clipRight}>
          <rect x={0} y={76} width={1000} height={65} />
        </clipPath>
      </defs>
      <rect x={0} y={0} width={1000} height={150} fill="#0d1726" />
      <rect x={0} y={75} width={1000} height={75} fill="#121a2d" />
      <rect x={0} y={0} width={1000} height={150} fill={`url(#${grid})`} />
      <path d="M0 43H1000M0 108H1000" stroke="#9bb4d6" strokeOpacity={0.4} strokeWidth={0.6} />
      <path d="M0 75H1000" stroke="#c2daf5" strokeOpacity={0.35} />
    </>
  );
});

/**
 * The focused cue's whole source as two lanes with its region, cursor and IN/OUT handles. It only
 * measures and reports: seeks, the start of a gesture and committed regions go to the workbench.
 */
export function WaveformEditor({ cue, frame, disabled, rangeDisabled, onSeek, onScrubStart, onRegionCommit }: WaveformEditorProps) {
  const ids = useId().replaceAll(":", "");
  const grid = `wave-grid-${ids}`;
  const clipLeft = `wave-left-${ids}`;
  const clipRight = `wave-right-${ids}`;
  const svgRef = useRef<SVGSVGElement>(null);
  const canvasRef = useRef<HTMLDivElement>(null);
  const dragRef = useRef<DragRecord | null>(null);
  const [scrubFrame, setScrubFrame] = useState<number | null>(null);
  const [preview, setPreview] = useState<{ key: number; region: Region } | null>(null);
  // The view window belongs to a source: another source starts with the whole of it.
  const [view, setView] = useState<{ source: number | null; window: WaveView }>({ source: null, window: wholeView });

  const frames = cue ? cue.asset.frames : 1;
  const rate = cue ? cue.asset.sampleRate : 48000;
  const shown = cue ? (preview && preview.key === cue.key ? preview.region : cue.region) : null;
  const inFrame = shown?.start ?? 0;
  const outFrame = shown?.end ?? 0;
  const windowed = cue && view.source === cue.asset.id ? view.window : wholeView;
  const clampToRegion = (value: number) => Math.min(Math.max(Math.round(value), inFrame), outFrame);
  const cursor = clampToRegion(scrubFrame ?? frame);
  const xp = (cursor / frames) * 1000;
  const xin = (inFrame / frames) * 1000;
  const xout = (outFrame / frames) * 1000;
  // Flags and the playhead's head keep their screen size whatever the zoom.
  const unit = windowed.span;
  const seekable = cue !== null && !disabled;
  const handlesEnabled = cue !== null && !rangeDisabled && onRegionCommit !== undefined;

  const latest = useRef({ windowed, frames, source: cue?.asset.id ?? null });
  latest.current = { windowed, frames, source: cue?.asset.id ?? null };
  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas) return undefined;
    const onWheel = (event: WheelEvent) => {
      const { windowed: current, frames: length, source } = latest.current;
      if (source === null) return;
      event.preventDefault();
      const rect = canvas.getBoundingClientRect();
      const horizontal = event.shiftKey || Math.abs(event.deltaX) > Math.abs(event.deltaY);
      const delta = horizontal ? event.deltaX || event.deltaY : event.deltaY;
      if (delta === 0) return;
      const next = horizontal
        ? scrollView(current, Math.sign(delta) * 0.1)
        : zoomView(current, length, delta < 0 ? zoomFactor : 1 / zoomFactor, (event.clientX - rect.left) / rect.width);
      if (next !== current) setView({ source, window: next });
    };
    canvas.addEventListener("wheel", onWheel, { passive: false });
    return () => canvas.removeEventListener("wheel", onWheel);
  }, []);

  function viewWidth(): { left: number; width: number } {
    const rect = svgRef.current?.getBoundingClientRect();
    return rect && rect.width > 0 ? { left: rect.left, width: rect.width } : { left: 0, width: 1 };
  }

  function frameAt(clientX: number): number {
    const { left, width } = viewWidth();
    return clampToRegion(viewFraction(windowed, (clientX - left) / width) * frames);
  }

  function onViewPointerDown(event: PointerEvent<SVGSVGElement>) {
    if (event.button !== 0 || !seekable) return;
    event.currentTarget.setPointerCapture(event.pointerId);
    onScrubStart();
    setScrubFrame(frameAt(event.clientX));
  }

  function onViewPointerMove(event: PointerEvent<SVGSVGElement>) {
    if (scrubFrame !== null) setScrubFrame(frameAt(event.clientX));
  }

  function onViewPointerUp(event: PointerEvent<SVGSVGElement>) {
    if (scrubFrame === null) return;
    const target = frameAt(event.clientX);
    setScrubFrame(null);
    onSeek(target);
  }

  function onViewKeyDown(event: KeyboardEvent<SVGSVGElement>) {
    if (!seekable) return;
    const step = Math.round(rate * (event.shiftKey ? 1 : 0.1));
    const targets: Record<string, () => number> = {
      ArrowLeft: () => clampToRegion(cursor - step),
      ArrowRight: () => clampToRegion(cursor + step),
      Home: () => inFrame,
      End: () => outFrame,
    };
    const target = targets[event.key];
    if (!target) return;
    event.preventDefault();
    event.stopPropagation();
    onScrubStart();
    onSeek(target());
  }

  // Handle drags: the preview follows the pointer; the cue changes once, on release.

  function dragRegion(record: DragRecord, clientX: number): Region {
    const { width } = viewWidth();
    const moved = record.originFrame + ((clientX - record.originX) / width) * frames * windowed.span;
    return moveRegionEdge(record.initial, frames, record.edge, moved);
  }

  function clearDrag() {
    dragRef.current = null;
    setPreview(null);
  }

  const handleEvents = {
    onPress(edge: RegionEdge, event: PointerEvent<HTMLButtonElement>) {
      if (event.button !== 0 || !cue || !handlesEnabled) return;
      event.preventDefault();
      event.stopPropagation();
      event.currentTarget.focus();
      event.currentTarget.setPointerCapture(event.pointerId);
      const region = cue.region;
      dragRef.current = { key: cue.key, edge, initial: region, region, originX: event.clientX, originFrame: edge === "start" ? region.start : region.end };
      setPreview({ key: cue.key, region });
      onScrubStart();
    },
    onMove(edge: RegionEdge, event: PointerEvent<HTMLButtonElement>) {
      const record = dragRef.current;
      if (!record || !cue || record.key !== cue.key || record.edge !== edge) return;
      record.region = dragRegion(record, event.clientX);
      setPreview({ key: record.key, region: record.region });
    },
    onRelease(edge: RegionEdge, event: PointerEvent<HTMLButtonElement>) {
      const record = dragRef.current;
      clearDrag();
      if (!record || !cue || record.key !== cue.key || record.edge !== edge) return;
      const region = dragRegion(record, event.clientX);
      if (region !== record.initial) onRegionCommit?.(region);
    },
    onCancel() {
      if (dragRef.current) clearDrag();
    },
    onKey(edge: RegionEdge, event: KeyboardEvent<HTMLButtonElement>) {
      if (!cue || !handlesEnabled) return;
      if (event.key === "Escape") {
        if (!dragRef.current) return;
        event.preventDefault();
        event.stopPropagation();
        clearDrag();
        return;
      }
      const region = cue.region;
      const at = edge === "start" ? region.start : region.end;
      const step = event.shiftKey ? Math.max(1, Math.round(rate * 0.1)) : 1;
      const targets: Record<string, number> = {
        ArrowLeft: at - step,
        ArrowRight: at + step,
        Home: edge === "start" ? 0 : region.start + 1,
        End: edge === "start" ? region.end - 1 : frames,
      };
      const target = targets[event.key];
      if (target === undefined) return;
      event.preventDefault();
      event.stopPropagation();
      onScrubStart();
      commitIfChanged(moveRegionEdge(region, frames, edge, target));
    },
    onDoubleClick(edge: RegionEdge) {
      if (!cue || !handlesEnabled) return;
      onScrubStart();
      commitIfChanged(moveRegionEdge(cue.region, frames, edge, edge === "start" ? 0 : frames));
    },
  };

  function commitIfChanged(region: Region) {
    if (cue && region !== cue.region) onRegionCommit?.(region);
  }

  const valueText = formatClock(cursor, rate);
  // Zoomed into less than 80 seconds the ruler's whole seconds would repeat; it shows milliseconds then.
  const rulerMilliseconds = windowed.span < 1 && (windowed.span * frames) / rate < 80;
  return (
    <div className="wave-area">
      <div className="wave-ruler">
        {rulerFractions.map((fraction) => (
          <span key={fraction}>{formatClock(viewFraction(windowed, fraction) * (cue ? frames : 0), rate, rulerMilliseconds)}</span>
        ))}
      </div>
      <div className="wave-canvas" ref={canvasRef}>
        <svg
          ref={svgRef}
          className={cue ? "wave-svg" : "wave-svg empty-wave"}
          viewBox={`${windowed.start * 1000} 0 ${windowed.span * 1000} 150`}
          preserveAspectRatio="none"
          role="slider"
          aria-label="波形定位"
          aria-valuemin={inFrame}
          aria-valuemax={outFrame}
          aria-valuenow={cursor}
          aria-valuetext={valueText}
          aria-disabled={!seekable}
          tabIndex={seekable ? 0 : -1}
          onPointerDown={onViewPointerDown}
          onPointerMove={onViewPointerMove}
          onPointerUp={onViewPointerUp}
          onPointerCancel={() => setScrubFrame(null)}
          onKeyDown={onViewKeyDown}
        >
          <Backdrop grid={grid} clipLeft={clipLeft} clipRight={clipRight} />
          {cue ? (
            <>
              <rect className="wave-progress" x={xin} y={0} width={Math.max(0, xp - xin)} height={150} fill="#76dcff" fillOpacity={0.07} />
              <Lanes peaks={cue.asset.peaks} clipLeft={clipLeft} clipRight={clipRight} />
              <rect x={0} y={0} width={xin} height={150} fill={fill} fillOpacity={0.8} />
              <rect x={xout} y={0} width={1000 - xout} height={150} fill={fill} fillOpacity={0.8} />
              <path className="wave-marker wave-in" d={`M${xin} 0V150`} stroke="#5dffc5" strokeWidth={2} />
              <path className="wave-marker wave-out" d={`M${xout} 0V150`} stroke="#ffc05a" strokeWidth={2} />
              <path d={`M${xin},0h${22 * unit}v12h${-22 * unit}Z`} fill="#5dffc5" />
              <path d={`M${xout - 28 * unit},138h${28 * unit}v12h${-28 * unit}Z`} fill="#ffc05a" />
              <path className="wave-playhead" d={`M${xp} 0V150`} stroke="#ffffff" strokeWidth={2} />
              <path d={`M${xp - 5 * unit},0h${10 * unit}l${-5 * unit},9Z`} fill="#ffffff" />
            </>
          ) : (
            <text x={windowed.start * 1000 + windowed.span * 500} y={80} textAnchor="middle" fill="#a2b9d6" fontSize={13}>
              导入音频后显示真实双声道波形
            </text>
          )}
        </svg>
        <span className="wave-lane-label left" aria-hidden="true">
          L
        </span>
        <span className="wave-lane-label right" aria-hidden="true">
          R
        </span>
        {cue && (
          <>
            <WaveHandle
              edge="start"
              frame={inFrame}
              position={viewPosition(windowed, inFrame / frames)}
              min={0}
              max={outFrame - 1}
              rate={rate}
              disabled={!handlesEnabled}
              events={handleEvents}
            />
            <WaveHandle
              edge="end"
              frame={outFrame}
              position={viewPosition(windowed, outFrame / frames)}
              min={inFrame + 1}
              max={frames}
              rate={rate}
              disabled={!handlesEnabled}
              events={handleEvents}
            />
          </>
        )}
        {cue && preview && preview.key === cue.key && (
          <output className="wave-range-preview" aria-live="off">
            {`IN ${formatClock(inFrame, rate)} · OUT ${formatClock(outFrame, rate)} · ${outFrame - inFrame} 采样`}
          </output>
        )}
      </div>
      <div className="wave-foot">
        <span className="mono">L / R · 源采样</span>
        <span>{onRegionCommit ? "拖动 IN / OUT 调整 · 播放会暂停 · Esc 取消" : "拖动定位 · ← → 微调 · Shift 加速"}</span>
        <span className="mono">{cue ? `${cue.asset.sampleRate.toLocaleString()} Hz · ${cue.asset.channels} CH` : "SOURCE —"}</span>
      </div>
    </div>
  );
}
