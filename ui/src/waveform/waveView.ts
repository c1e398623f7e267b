/**
 * The part of the source the editor shows, as fractions of the whole source: it starts at `start` and
 * spans `span` (1 shows everything). The drawing keeps its source coordinates; only this window moves.
 */
export interface WaveView {
  start: number;
  span: number;
}

export const wholeView: WaveView = { start: 0, span: 1 };

/** Each wheel notch zooms in or out by this factor. */
export const zoomFactor = 1.25;

/** The narrowest window: a hundred frames, or the whole source when it is shorter. */
export function minimumSpan(frames: number): number {
  return Math.min(1, 100 / Math.max(1, frames));
}

function placed(start: number, span: number): WaveView {
  return { start: Math.min(Math.max(start, 0), 1 - span), span };
}

/** Zooms by `factor` (above 1 zooms in) keeping the source point at `pointer` (0..1 across the view) in place. */
export function zoomView(view: WaveView, frames: number, factor: number, pointer: number): WaveView {
  const span = Math.min(1, Math.max(minimumSpan(frames), view.span / factor));
  if (span === view.span) return view;
  const at = Math.min(1, Math.max(0, pointer));
  return placed(view.start + at * view.span - at * span, span);
}

/** Moves the window by `amount` of its own width (negative to the left). */
export function scrollView(view: WaveView, amount: number): WaveView {
  const moved = placed(view.start + amount * view.span, view.span);
  return moved.start === view.start ? view : moved;
}

/** The source fraction at a point 0..1 across the view. */
export function viewFraction(view: WaveView, at: number): number {
  return view.start + Math.min(1, Math.max(0, at)) * view.span;
}

/** Where a source fraction stands across the view, 0..1 inside it. */
export function viewPosition(view: WaveView, fraction: number): number {
  return (fraction - view.start) / view.span;
}
