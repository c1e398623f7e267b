import { useEffect, useRef, useState, type RefObject } from "react";
import { scrollView, wholeView, zoomFactor, zoomView, type WaveView } from "./waveView";

/**
 * The view window of the waveform, changed by the wheel over `canvas`: zoom around the pointer, Shift or
 * a horizontal wheel to scroll. The window belongs to a source: another source starts with the whole of it.
 */
export function useWaveZoom(canvas: RefObject<HTMLDivElement | null>, source: number | null, frames: number): WaveView {
  const [view, setView] = useState<{ source: number | null; window: WaveView }>({ source: null, window: wholeView });
  const windowed = source !== null && view.source === source ? view.window : wholeView;
  const latest = useRef({ windowed, frames, source });
  latest.current = { windowed, frames, source };
  useEffect(() => {
    const element = canvas.current;
    if (!element) return undefined;
    const onWheel = (event: WheelEvent) => {
      const { windowed: current, frames: length, source: shown } = latest.current;
      if (shown === null) return;
      event.preventDefault();
      const rect = element.getBoundingClientRect();
      const horizontal = event.shiftKey || Math.abs(event.deltaX) > Math.abs(event.deltaY);
      const delta = horizontal ? event.deltaX || event.deltaY : event.deltaY;
      if (delta === 0) return;
      const next = horizontal
        ? scrollView(current, Math.sign(delta) * 0.1)
        : zoomView(current, length, delta < 0 ? zoomFactor : 1 / zoomFactor, (event.clientX - rect.left) / rect.width);
      if (next !== current) setView({ source: shown, window: next });
    };
    element.addEventListener("wheel", onWheel, { passive: false });
    return () => element.removeEventListener("wheel", onWheel);
  }, [canvas]);
  return windowed;
}
