import { cutText } from "../common/cutText";
import { fail, succeed, type Outcome } from "../common/Outcome";
import { nextCueKey } from "./cueKeys";
import { showLimits, type Cue, type ShowDocument } from "./ShowDocument";
import { validateShowDocument } from "./validateShowDocument";

/** Cuts a cue in two at a frame strictly inside its region; part A gets the smaller key. */
export function splitCue(cue: Cue, frame: number): Outcome<[Cue, Cue]> {
  const { start, end, fadeIn, fadeOut } = cue.region;
  if (!Number.isSafeInteger(frame) || frame <= start || frame >= end) {
    return fail("分割点必须位于 IN 与 OUT 之间");
  }
  const partA: Cue = {
    ...cue,
    key: nextCueKey(),
    name: `${cue.name} / A`,
    region: { start, end: frame, fadeIn: Math.min(fadeIn, frame - start), fadeOut: 0 },
  };
  const partB: Cue = {
    ...cue,
    key: nextCueKey(),
    name: `${cue.name} / B`,
    region: { start: frame, end, fadeIn: 0, fadeOut: Math.min(fadeOut, end - frame) },
  };
  return succeed([partA, partB]);
}

/** The document as it is written: file-less cues dropped, peaks emptied, warnings cut, the queue pruned. */
export function prepareShowForSave(document: ShowDocument): Outcome<ShowDocument> {
  const cues = document.cues
    .filter((cue) => typeof cue.asset.path === "string" && cue.asset.path !== "")
    .map((cue) => {
      const asset = { ...cue.asset, peaks: [] };
      // Cut whole characters: half a pair is text the shell's JSON reader refuses, and no save would pass.
      if (asset.decodeWarning !== undefined) asset.decodeWarning = cutText(asset.decodeWarning, showLimits.decodeWarningWritten);
      return { ...cue, asset };
    });
  const result: ShowDocument = { ...document, cues };
  if (document.queue !== undefined) {
    const keys = new Set(cues.map((cue) => cue.key));
    result.queue = document.queue.filter((key) => keys.has(key));
  }
  const ordered = orderMembers(result);
  if (!validateShowDocument(JSON.stringify(ordered))) {
    return fail("演出数据超出保存范围或引用无效，原保存内容保持不变");
  }
  return succeed(ordered);
}

function orderMembers(document: ShowDocument): ShowDocument {
  const { version, name, queue, exportFades, view, groups, cues } = document;
  return {
    version,
    ...(name !== undefined ? { name } : {}),
    ...(queue !== undefined ? { queue } : {}),
    ...(exportFades !== undefined ? { exportFades } : {}),
    ...(view !== undefined ? { view } : {}),
    groups,
    cues,
  };
}

/** The cue right after this one among the cues of its group, in list order. */
export function nextInGroup(cues: readonly Cue[], cue: Cue): Cue | null {
  const group = cues.filter((candidate) => candidate.group === cue.group);
  const index = group.findIndex((candidate) => candidate.key === cue.key);
  if (index < 0) return null;
  return group[index + 1] ?? null;
}

/** Minutes, seconds and optionally milliseconds of a frame count at a sample rate. */
export function formatClock(frames: number, rate: number, withMilliseconds = true): string {
  const ms = Math.floor((Math.max(0, frames) / Math.max(1, rate)) * 1000);
  const minutes = String(Math.floor(ms / 60000)).padStart(2, "0");
  const seconds = String(Math.floor(ms / 1000) % 60).padStart(2, "0");
  if (!withMilliseconds) return `${minutes}:${seconds}`;
  return `${minutes}:${seconds}.${String(ms % 1000).padStart(3, "0")}`;
}
