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
