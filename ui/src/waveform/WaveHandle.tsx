import type { CSSProperties, KeyboardEvent, PointerEvent } from "react";
import type { RegionEdge } from "../show/region";
import { formatClock } from "../show/showEdits";

/** What the editor does with a handle's gestures. */
export interface WaveHandleEvents {
  onPress(edge: RegionEdge, event: PointerEvent<HTMLButtonElement>): void;
  onMove(edge: RegionEdge, event: PointerEvent<HTMLButtonElement>): void;
  onRelease(edge: RegionEdge, event: PointerEvent<HTMLButtonElement>): void;
  onCancel(): void;
  onKey(edge: RegionEdge, event: KeyboardEvent<HTMLButtonElement>): void;
  onDoubleClick(edge: RegionEdge): void;
}

interface WaveHandleProps {
  edge: RegionEdge;
  frame: number;
  /** Where the edge stands across the view, 0..1 when it is in sight. */
  position: number;
  min: number;
  max: number;
  rate: number;
  disabled: boolean;
  events: WaveHandleEvents;
}

const names = { start: "IN 入点", end: "OUT 出点" } as const;

/** A grip's width in px: IN's grip starts at its edge, OUT's ends at its. */
export const gripWidth = 48;

/** Where a grip is drawn across the view (0..1) for an edge at `position`: inside the view, with room for the grip. */
export function gripPosition(edge: RegionEdge, position: number, viewWidth: number): number {
  const room = viewWidth > 0 ? gripWidth / viewWidth : 0;
  return edge === "start" ? Math.min(Math.max(position, 0), 1 - room) : Math.min(Math.max(position, room), 1);
}

/** The IN or OUT grip over the view: a slider for assistive technology, dragged or moved by keys. */
export function WaveHandle({ edge, frame, position, min, max, rate, disabled, events }: WaveHandleProps) {
  const percent = `${position * 100}%`;
  // IN's left edge stays inside the view; OUT is drawn shifted left by its own width, so its right edge marks OUT.
  const style: CSSProperties = {
    left: edge === "start" ? `clamp(0px, ${percent}, calc(100% - ${gripWidth}px))` : `clamp(${gripWidth}px, ${percent}, 100%)`,
  };
  return (
    <button
      type="button"
      className={edge === "start" ? "wave-handle in" : "wave-handle out"}
      style={style}
      role="slider"
      aria-label={`拖动设置 ${names[edge]}`}
      aria-valuemin={min}
      aria-valuemax={max}
      aria-valuenow={frame}
      aria-valuetext={`${formatClock(frame, rate)} · 第 ${frame} 个源采样`}
      title={`${names[edge]}：拖动调整；←/→逐采样，Shift加速；双击还原此点；Esc取消拖动`}
      disabled={disabled}
      onPointerDown={(event) => events.onPress(edge, event)}
      onPointerMove={(event) => events.onMove(edge, event)}
      onPointerUp={(event) => events.onRelease(edge, event)}
      onPointerCancel={events.onCancel}
      onLostPointerCapture={events.onCancel}
      onKeyDown={(event) => events.onKey(edge, event)}
      onDoubleClick={(event) => {
        event.stopPropagation();
        events.onDoubleClick(edge);
      }}
    >
      <span aria-hidden="true">⋮</span>
      {edge === "start" ? "IN" : "OUT"}
    </button>
  );
}
