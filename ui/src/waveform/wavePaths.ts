import type { ImportedAudio } from "../native/records";

type Peaks = ImportedAudio["peaks"];

/** Lane centres and half-height in view units: left lane above, right lane below. */
export const laneCentre = [43, 108] as const;
export const laneHalfHeight = 28;

const cache = new WeakMap<Peaks, [string, string]>();

function lanePath(peaks: Peaks, channel: 0 | 1): string {
  const n = peaks.length;
  const last = Math.max(1, n - 1);
  const parts = new Array<string>(n);
  for (let i = 0; i < n; i += 1) {
    const raw = peaks[i]?.[channel];
    const value = typeof raw === "number" && Number.isFinite(raw) ? Math.min(1, Math.max(0, raw)) : 0;
    const a = value * laneHalfHeight;
    parts[i] = `M${((i / last) * 1000).toFixed(1)},${(laneCentre[channel] - a).toFixed(1)}v${(2 * a).toFixed(1)}`;
  }
  return parts.join("");
}

/** One vertical line per peak pair in each lane; computed once per peaks list. */
export function wavePaths(peaks: Peaks): [string, string] {
  let paths = cache.get(peaks);
  if (paths === undefined) {
    paths = [lanePath(peaks, 0), lanePath(peaks, 1)];
    cache.set(peaks, paths);
  }
  return paths;
}
