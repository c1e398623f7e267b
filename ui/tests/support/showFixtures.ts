import type { ImportedAudio } from "../../src/native/records";
import type { Cue } from "../../src/show/ShowDocument";

export function asset(overrides: Partial<ImportedAudio> = {}): ImportedAudio {
  return {
    id: 1,
    name: "intro.wav",
    path: "/media/intro.wav",
    sampleRate: 48000,
    channels: 2,
    frames: 480000,
    peaks: [],
    ...overrides,
  };
}

export function cue(key: number, overrides: Partial<Cue> = {}): Cue {
  return {
    key,
    asset: asset(),
    name: `cue ${key}`,
    group: "主节目 / MAIN",
    region: { start: 0, end: 480000, fadeIn: 0, fadeOut: 0 },
    looped: false,
    color: "#ff426d",
    colorMode: "auto",
    ...overrides,
  };
}

/** A valid show document as plain JSON members, to be broken one member at a time. */
export function showDocument(cues: object[] = [cue(1), cue(2)]): Record<string, unknown> {
  return {
    version: 1,
    name: "春季演出",
    queue: [1, 2],
    exportFades: false,
    view: "medium",
    groups: ["开场 / OPENING", "主节目 / MAIN", "返场 / ENCORE"],
    cues,
  };
}
