import type { Region } from "../native/records";

/** Every member a safe integer, 0 <= start < end <= frames, each fade within the region's length. */
export function isRegionValid(region: Region, frames: number): boolean {
  if (!region || typeof region !== "object") return false;
  if (!Object.values(region).every((value) => Number.isSafeInteger(value))) return false;
  const { start, end, fadeIn, fadeOut } = region;
  if (![start, end, fadeIn, fadeOut].every((value) => Number.isSafeInteger(value))) return false;
  const length = end - start;
  return 0 <= start && start < end && end <= frames && fadeIn >= 0 && fadeIn <= length && fadeOut >= 0 && fadeOut <= length;
}

/** Whether two regions cut the same frames with the same fades. */
export function sameRegion(a: Region, b: Region): boolean {
  return a.start === b.start && a.end === b.end && a.fadeIn === b.fadeIn && a.fadeOut === b.fadeOut;
}

export type RegionEdge = "start" | "end";

/** The region with a new start and end and each fade cut to fit; the same record when nothing changes. */
export function clampRegion(region: Region, start: number, end: number): Region {
  const length = end - start;
  if (region.start === start && region.end === end && region.fadeIn <= length && region.fadeOut <= length) return region;
  return { start, end, fadeIn: Math.min(region.fadeIn, length), fadeOut: Math.min(region.fadeOut, length) };
}

// Halves go up, also below zero (Math.round does the same for every finite number).
const nearestWhole = (value: number) => Math.round(value);

/**
 * Moves IN or OUT to a frame, kept at least one frame from the other edge and inside the source.
 * Unusable input (no source length, a frame that is not a number) gives the very same record back.
 */
export function moveRegionEdge(region: Region, frames: number, edge: RegionEdge, frame: number): Region {
  if (!Number.isSafeInteger(frames) || frames < 1 || !Number.isFinite(frame)) return region;
  const target = nearestWhole(frame);
  if (edge === "start") return clampRegion(region, Math.min(Math.max(target, 0), region.end - 1), region.end);
  return clampRegion(region, region.start, Math.min(Math.max(target, region.start + 1), frames));
}

/** The region over the whole source, fades kept where they fit. */
export function fullRegion(region: Region, frames: number): Region {
  return clampRegion(region, 0, frames);
}

export function isFullRegion(region: Region, frames: number): boolean {
  return region.start === 0 && region.end === frames;
}
