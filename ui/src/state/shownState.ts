import type { OutputStatus, TimecodeInputStatus, TimecodeStatus, WorkspaceStatus } from "../native/records";
import type { Cue } from "../show/ShowDocument";
import type { WorkbenchState } from "./WorkbenchState";

// Status fields that move with every poll while the engine runs. The screens draw them through
// `useLiveStatus`, so a poll that changes nothing else redraws only those few elements.
const liveAudio: ReadonlySet<string> = new Set<keyof OutputStatus>(["frame", "callbacks", "peak"]);
const liveTimecode: ReadonlySet<string> = new Set<keyof TimecodeStatus>([
  "outputAddress",
  "outputFrames",
  "mtcSent",
  "ltcSamples",
  "inputSamples",
  "lateQuarters",
  "mtcInput",
  "ltcInput",
]);
const liveInput: ReadonlySet<string> = new Set<keyof TimecodeInputStatus>(["address", "frames", "messages", "ageMs"]);

// Bookkeeping of the status rules that no screen draws.
const unshownKeys: ReadonlySet<string> = new Set<keyof WorkbenchState>(["status", "followNext", "playedObservation"]);

function sameExcept(a: object, b: object, live: ReadonlySet<string>): boolean {
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  const left = a as Record<string, unknown>;
  const right = b as Record<string, unknown>;
  return keys.every((key) => live.has(key) || left[key] === right[key]);
}

/** Where a frame stands against the loaded cue's region: what the card state and the engine badge tell apart. */
function regionSide(frame: number, cue: Cue | undefined): number {
  if (!cue) return 0;
  if (frame <= cue.region.start) return 0;
  return frame < cue.region.end ? 1 : 2;
}

function sameAudio(a: OutputStatus | null, b: OutputStatus | null, cues: readonly Cue[]): boolean {
  if (a === b) return true;
  if (!a || !b || !sameExcept(a, b, liveAudio)) return false;
  if (a.frame === b.frame) return true;
  const loaded = cues.find((cue) => cue.key === b.cueId);
  return regionSide(a.frame, loaded) === regionSide(b.frame, loaded);
}

function sameInput(a: TimecodeInputStatus | undefined, b: TimecodeInputStatus | undefined): boolean {
  if (a === b) return true;
  return !!a && !!b && sameExcept(a, b, liveInput);
}

function sameTimecode(a: TimecodeStatus | null, b: TimecodeStatus | null): boolean {
  if (a === b) return true;
  if (!a || !b || !sameExcept(a, b, liveTimecode)) return false;
  return sameInput(a.mtcInput, b.mtcInput) && sameInput(a.ltcInput, b.ltcInput);
}

/** True when two status replies differ only in what the screens draw live. */
export function sameShownStatus(a: WorkspaceStatus | null, b: WorkspaceStatus | null, cues: readonly Cue[]): boolean {
  if (a === b) return true;
  if (!a || !b || a.startupWarning !== b.startupWarning) return false;
  return sameAudio(a.audio, b.audio, cues) && sameTimecode(a.timecode, b.timecode);
}

/**
 * The state the screens are drawn from: `shown` again when `next` differs from it only in live status
 * fields and in the status rules' bookkeeping, else `next` itself.
 */
export function nextShownState(shown: WorkbenchState, next: WorkbenchState): WorkbenchState {
  if (shown === next) return shown;
  const before = shown as unknown as Record<string, unknown>;
  const after = next as unknown as Record<string, unknown>;
  for (const key of Object.keys(after)) {
    if (!unshownKeys.has(key) && before[key] !== after[key]) return next;
  }
  return sameShownStatus(shown.status, next.status, next.cues) ? shown : next;
}
