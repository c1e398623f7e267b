import type { ImportedAudio } from "../native/records";
import type { Settings } from "../native/Settings";
import { newCue } from "../show/newCue";
import { effectivePalette } from "../show/palettes";
import type { Cue } from "../show/ShowDocument";

/** Where new cues go and what they start with. */
export interface ImportTarget {
  groups: readonly string[];
  groupFilter: string;
  settings: Settings;
}

function defaultFade(seconds: number, source: ImportedAudio): number {
  return Math.min(source.frames, Math.round(seconds * source.sampleRate));
}

/** A new cue for an imported source at a position of the cue list: group, palette colour, default fades. */
export function importedCue(source: ImportedAudio, position: number, target: ImportTarget): Cue {
  const group = target.groups.includes(target.groupFilter) ? target.groupFilter : target.groups[0]!;
  const palette = effectivePalette(target.settings.ui.palette);
  const cue = newCue(source, group, palette[position % palette.length]!);
  const { defaultFadeIn, defaultFadeOut } = target.settings.playback;
  cue.region = { ...cue.region, fadeIn: defaultFade(defaultFadeIn, source), fadeOut: defaultFade(defaultFadeOut, source) };
  return cue;
}
