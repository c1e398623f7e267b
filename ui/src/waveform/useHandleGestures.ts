import { useRef, useState, type KeyboardEvent, type PointerEvent } from "react";
import type { Region } from "../native/records";
import { moveRegionEdge, type RegionEdge } from "../show/region";
import type { Cue } from "../show/ShowDocument";
import { gripPosition, type WaveHandleEvents } from "./WaveHandle";
import { viewPosition, type WaveView } from "./waveView";

interface DragRecord {
  key: number;
  edge: RegionEdge;
  initial: Region;
  region: Region;
  originX: number;
  originFrame: number;
}

interface HandleGestureInputs {
  cue: Cue | null;
  frames: number;
  rate: number;
  windowed: WaveView;
  enabled: boolean;
  /** The view's width in px at this moment. */
  viewWidth(): number;
  onScrubStart(): void;
  onRegionCommit?: (region: Region, keyRepeat?: boolean) => void;
}

/**
 * The IN/OUT handles' gestures: a drag shows its region as a preview and commits once on release; keys and
 * a double-click commit at once. A region that comes back as the cue's own record is never committed.
 */
export function useHandleGestures({ cue, frames, rate, windowed, enabled: handlesEnabled, viewWidth, onScrubStart, onRegionCommit }: HandleGestureInputs) {
  const dragRef = useRef<DragRecord | null>(null);
  const [preview, setPreview] = useState<{ key: number; region: Region } | null>(null);

  function dragRegion(record: DragRecord, clientX: number): Region {
    if (clientX === record.originX) return record.initial;
    const width = viewWidth();
    const moved = record.originFrame + ((clientX - record.originX) / width) * frames * windowed.span;
    return moveRegionEdge(record.initial, frames, record.edge, moved);
  }

  // The grip of an edge outside the view, or too near its far side for the grip, is drawn at the view's
  // side: a drag moves the edge from where its grip is drawn, so that the edge lands under the pointer.
  function drawnFrame(edge: RegionEdge, frame: number): number {
    const position = viewPosition(windowed, frame / frames);
    const drawn = gripPosition(edge, position, viewWidth());
    return drawn === position ? frame : (windowed.start + drawn * windowed.span) * frames;
  }

  function clearDrag() {
    dragRef.current = null;
    setPreview(null);
  }

  const events: WaveHandleEvents = {
    onPress(edge: RegionEdge, event: PointerEvent<HTMLButtonElement>) {
      if (event.button !== 0 || !cue || !handlesEnabled) return;
      event.preventDefault();
      event.stopPropagation();
      event.currentTarget.focus();
      event.currentTarget.setPointerCapture(event.pointerId);
      const region = cue.region;
      const originFrame = drawnFrame(edge, edge === "start" ? region.start : region.end);
      dragRef.current = { key: cue.key, edge, initial: region, region, originX: event.clientX, originFrame };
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
      commitIfChanged(moveRegionEdge(region, frames, edge, target), event.repeat);
    },
    onDoubleClick(edge: RegionEdge) {
      if (!cue || !handlesEnabled) return;
      onScrubStart();
      commitIfChanged(moveRegionEdge(cue.region, frames, edge, edge === "start" ? 0 : frames));
    },
  };

  function commitIfChanged(region: Region, keyRepeat?: boolean) {
    if (cue && region !== cue.region) onRegionCommit?.(region, keyRepeat);
  }

  return { preview, events };
}
