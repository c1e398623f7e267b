import type { ImportedAudio } from "../native/records";

type Peaks = ImportedAudio["peaks"];

const cache = new WeakMap<Peaks, string>();

function bars(peaks: Peaks): string {
  const n = peaks.length;
  const step = Math.max(1, Math.floor(n / 56));
  const count = Math.min(56, Math.ceil(n / step));
  let path = "";
  for (let bar = 0; bar < count; bar += 1) {
    const value = peaks[bar * step]?.[0];
    const raw = typeof value === "number" && Number.isFinite(value) ? value * 180 : 0;
    const h = Math.min(32, Math.max(2, raw));
    const x = ((bar + 0.5) * 112) / count;
    path += `M${x.toFixed(2)},${(18 - h / 2).toFixed(2)}v${h.toFixed(2)}`;
  }
  return path;
}

/** The card's mini waveform: up to 56 vertical bars of the left peaks; computed once per peaks list. */
export function miniWavePath(peaks: Peaks): string {
  let path = cache.get(peaks);
  if (path === undefined) {
    path = bars(peaks);
    cache.set(peaks, path);
  }
  return path;
}
