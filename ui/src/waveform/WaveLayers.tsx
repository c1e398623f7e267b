import { memo, type CSSProperties, type ReactNode } from "react";
import type { Cue } from "../show/ShowDocument";
import { wavePaths } from "./wavePaths";

/** The lanes change only with the peaks list, not at each status poll. */
export const Lanes = memo(function Lanes({ peaks, clipLeft, clipRight }: { peaks: Cue["asset"]["peaks"]; clipLeft: string; clipRight: string }) {
  const [left, right] = wavePaths(peaks);
  return (
    <>
      <path className="wave-channel wave-left" d={left} clipPath={`url(#${clipLeft})`} fill="none" stroke="#52deff" strokeWidth={1.55} />
      <path className="wave-channel wave-right" d={right} clipPath={`url(#${clipRight})`} fill="none" stroke="#bba1ff" strokeWidth={1.55} />
    </>
  );
});

/** The grid, backgrounds and lane lines: the same for every cue. */
export const Backdrop = memo(function Backdrop({ grid, clipLeft, clipRight }: { grid: string; clipLeft: string; clipRight: string }) {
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
 * What moves at every poll, in layers over the view that are boxed and clipped as the view is: the
 * progress band under the region's drawing, the playhead (`children`) over it. A move then repaints a
 * strip as wide as the move, not the whole drawing. The band is a plain box, so growing it repaints only
 * the added strip; its edges lie under the opaque IN marker and playhead, so it draws as the rectangle did.
 */
export function ViewOverlays({ viewBox, band, region, children }: { viewBox: string; band: CSSProperties; region: ReactNode; children: ReactNode }) {
  return (
    <>
      <div className="wave-layer" aria-hidden="true">
        <div className="wave-progress" style={band} />
      </div>
      <svg className="wave-layer" viewBox={viewBox} preserveAspectRatio="none" aria-hidden="true">
        {region}
      </svg>
      <svg className="wave-layer" viewBox={viewBox} preserveAspectRatio="none" aria-hidden="true">
        {children}
      </svg>
    </>
  );
}
