import { useId, useMemo, useRef, useState, type KeyboardEvent, type PointerEvent } from "react";
import { numberText } from "../common/numberText";
import type { Region } from "../native/records";
import type { Cue } from "../show/ShowDocument";
import { formatClock } from "../show/showEdits";
import { useHandleGestures } from "./useHandleGestures";
import { useWaveZoom } from "./useWaveZoom";
import { WaveHandle } from "./WaveHandle";
import { Backdrop, Lanes, ViewOverlays } from "./WaveLayers";
import { viewFraction, viewPosition, type WaveView } from "./waveView";

export interface WaveformEditorProps {
  cue: Cue | null;
  frame: number;
  disabled: boolean;
  rangeDisabled: boolean;
  onSeek(frame: number): void;
  onScrubStart(): void;
  /** `keyRepeat` is given for a handle key: whether it is the auto-repeat of a held key. */
  onRegionCommit?: (region: Region, keyRepeat?: boolean) => void;
}


const rulerFractions = [0, 0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875, 1];
const fill = "#05090f";

/** The progress band from IN to the playhead, in per cent of the view. */
function progressBand(view: WaveView, xin: number, xp: number) {
  const left = viewPosition(view, xin / 1000);
  return { left: `${left * 100}%`, width: `${Math.max(0, viewPosition(view, xp / 1000) - left) * 100}%` };
}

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
  const [scrubFrame, setScrubFrame] = useState<number | null>(null);

  const frames = cue ? cue.asset.frames : 1;
  const rate = cue ? cue.asset.sampleRate : 48000;
  const windowed = useWaveZoom(canvasRef, cue?.asset.id ?? null, frames);
  const handlesEnabled = cue !== null && !rangeDisabled && onRegionCommit !== undefined;
  const { preview, events: handleEvents } = useHandleGestures({
    cue,
    frames,
    rate,
    windowed,
    enabled: handlesEnabled,
    viewWidth: () => viewWidth().width,
    onScrubStart,
    ...(onRegionCommit ? { onRegionCommit } : {}),
  });
  const shown = cue ? (preview && preview.key === cue.key ? preview.region : cue.region) : null;
  const inFrame = shown?.start ?? 0;
  const outFrame = shown?.end ?? 0;
  const clampToRegion = (value: number) => Math.min(Math.max(Math.round(value), inFrame), outFrame);
  const cursor = clampToRegion(scrubFrame ?? frame);
  const xp = (cursor / frames) * 1000;
  const xin = (inFrame / frames) * 1000;
  const xout = (outFrame / frames) * 1000;
  // Flags and the playhead's head keep their screen size whatever the zoom.
  const unit = windowed.span;
  const seekable = cue !== null && !disabled;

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

  // Zoomed into less than 80 seconds the ruler's whole seconds would repeat; it shows milliseconds then.
  const rulerMilliseconds = windowed.span < 1 && (windowed.span * frames) / rate < 80;
  const valueText = formatClock(cursor, rate);
  // The playhead and the progress shade move at every status poll while the cue plays; everything else
  // is made again only when the source, the region or the zoom changes.
  const peaks = cue?.asset.peaks ?? null;
  const regionLayers = useMemo(
    () =>
      peaks && (
        <>
          <Lanes peaks={peaks} clipLeft={clipLeft} clipRight={clipRight} />
          <rect x={0} y={0} width={xin} height={150} fill={fill} fillOpacity={0.8} />
          <rect x={xout} y={0} width={1000 - xout} height={150} fill={fill} fillOpacity={0.8} />
          <path className="wave-marker wave-in" d={`M${xin} 0V150`} stroke="#5dffc5" strokeWidth={2} />
          <path className="wave-marker wave-out" d={`M${xout} 0V150`} stroke="#ffc05a" strokeWidth={2} />
          <path d={`M${xin},0h${22 * unit}v12h${-22 * unit}Z`} fill="#5dffc5" />
          <path d={`M${xout - 28 * unit},138h${28 * unit}v12h${-28 * unit}Z`} fill="#ffc05a" />
        </>
      ),
    [peaks, clipLeft, clipRight, xin, xout, unit],
  );
  const channels = cue?.asset.channels ?? null;
  const sourceText = useMemo(() => (channels === null ? "SOURCE —" : `${numberText(rate)} Hz · ${channels} CH`), [rate, channels]);
  const shownFrames = cue ? frames : 0;
  const ruler = useMemo(
    () => (
      <div className="wave-ruler">
        {rulerFractions.map((fraction) => (
          <span key={fraction}>{formatClock(viewFraction(windowed, fraction) * shownFrames, rate, rulerMilliseconds)}</span>
        ))}
      </div>
    ),
    [windowed, shownFrames, rate, rulerMilliseconds],
  );
  const viewBox = `${windowed.start * 1000} 0 ${windowed.span * 1000} 150`;
  return (
    <div className="wave-area">
      {ruler}
      <div className="wave-canvas" ref={canvasRef}>
        <div className="wave-stack">
          <svg
            ref={svgRef}
            className={cue ? "wave-svg" : "wave-svg empty-wave"}
            viewBox={viewBox}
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
            {!cue && (
              <text x={windowed.start * 1000 + windowed.span * 500} y={80} textAnchor="middle" fill="#a2b9d6" fontSize={13}>
                导入音频后显示真实双声道波形
              </text>
            )}
          </svg>
          {cue && (
            <ViewOverlays viewBox={viewBox} band={progressBand(windowed, xin, xp)} region={regionLayers}>
              <path className="wave-playhead" d={`M${xp} 0V150`} stroke="#ffffff" strokeWidth={2} />
              <path d={`M${xp - 5 * unit},0h${10 * unit}l${-5 * unit},9Z`} fill="#ffffff" />
            </ViewOverlays>
          )}
        </div>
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
        <span className="mono">{sourceText}</span>
      </div>
    </div>
  );
}
