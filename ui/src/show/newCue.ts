import type { ImportedAudio } from "../native/records";
import { nextCueKey } from "./cueKeys";
import type { Cue } from "./ShowDocument";

/** A new cue over the whole of an imported source, following the palette. */
export function newCue(source: ImportedAudio, group: string, color: string): Cue {
  return {
    key: nextCueKey(),
    asset: source,
    name: source.name,
    group,
    region: { start: 0, end: source.frames, fadeIn: 0, fadeOut: 0 },
    looped: false,
    color,
    colorMode: "auto",
  };
}
