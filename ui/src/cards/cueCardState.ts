import type { OutputStatus } from "../native/records";
import type { Cue } from "../show/ShowDocument";

export type CueCardStateName = "playing" | "paused" | "loaded" | "played" | "ready";

/** What a card shows: the engine's view of its cue first, then whether it was played in this run. */
export function cueCardState(cue: Cue, audio: OutputStatus | null, played: boolean): CueCardStateName {
  if (audio && audio.cueId === cue.key) {
    if (audio.playing) return "playing";
    if (cue.region.start < audio.frame && audio.frame < cue.region.end) return "paused";
    if (!played) return "loaded";
  }
  return played ? "played" : "ready";
}
