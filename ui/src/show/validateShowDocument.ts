import { isColorText } from "./palettes";
import { isRegionValid } from "./region";
import { allCuesFilter, showLimits, type ShowDocument } from "./ShowDocument";

const viewNames: readonly unknown[] = ["small", "medium", "large", "list"];
// Tab and line feed are the only control characters a note may hold.
const refusedNoteCharacters = /[\u0000-\u0008\u000b-\u001f\u007f-\u009f]/;

type Members = Record<string, unknown>;

function isRecord(value: unknown): value is Members {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function isOptional(record: Members, key: string, test: (value: unknown) => boolean): boolean {
  return !(key in record) || test(record[key]);
}

function isText(value: unknown): value is string {
  return typeof value === "string";
}

function isBoolean(value: unknown): value is boolean {
  return typeof value === "boolean";
}

/** A note as a stored show may hold it. */
export function isValidNote(value: unknown): boolean {
  return isText(value) && value.length <= showLimits.cueNote && !refusedNoteCharacters.test(value);
}

function areValidGroups(groups: unknown): groups is string[] {
  if (!Array.isArray(groups) || groups.length < 1 || groups.length > showLimits.groups) return false;
  const names = new Set<string>();
  for (const name of groups) {
    if (!isText(name) || name.trim() === "" || name.length > showLimits.groupName || name === allCuesFilter) return false;
    if (names.has(name)) return false;
    names.add(name);
  }
  return true;
}

function isValidCue(cue: unknown, groups: readonly string[]): boolean {
  if (!isRecord(cue)) return false;
  if (!Number.isSafeInteger(cue.key) || (cue.key as number) < 1) return false;
  if (!isBoolean(cue.looped) || !isOptional(cue, "followNext", isBoolean)) return false;
  if (!isColorText(cue.color)) return false;
  if (!isOptional(cue, "colorMode", (value) => value === "auto" || value === "custom")) return false;
  if (!isText(cue.name) || !isOptional(cue, "note", isValidNote)) return false;
  if (!isText(cue.group) || !groups.includes(cue.group)) return false;
  const asset = cue.asset;
  if (!isRecord(asset) || !isText(asset.name)) return false;
  if (!isOptional(asset, "decoder", (value) => value === "native" || value === "compat")) return false;
  if (!isOptional(asset, "decodeWarning", (value) => isText(value) && value.length <= showLimits.decodeWarningRead)) {
    return false;
  }
  const frames = asset.frames;
  if (!Number.isSafeInteger(frames) || (frames as number) <= 0) return false;
  if (!Number.isInteger(asset.sampleRate) || (asset.sampleRate as number) <= 0) return false;
  if (asset.channels !== 1 && asset.channels !== 2) return false;
  if (!("path" in asset) || (asset.path !== null && !isText(asset.path))) return false;
  return isRecord(cue.region) && isRegionValid(cue.region as never, frames as number);
}

function parse(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

/** The parsed document when the text is a valid show, otherwise null. Never throws. */
export function validateShowDocument(text: string | null | undefined): ShowDocument | null {
  try {
    if (typeof text !== "string" || text === "") return null;
    const document = parse(text);
    if (!isRecord(document) || document.version !== 1) return null;
    if (!isOptional(document, "name", (value) => isText(value) && value.length <= showLimits.showName)) return null;
    if (!isOptional(document, "view", (value) => viewNames.includes(value))) return null;
    const groups = document.groups;
    if (!areValidGroups(groups)) return null;
    const cues = document.cues;
    if (!Array.isArray(cues) || cues.length > showLimits.cues) return null;
    if (!cues.every((cue) => isValidCue(cue, groups))) return null;
    const keys = new Set(cues.map((cue: Members) => cue.key as number));
    if (keys.size !== cues.length) return null;
    const queueValid = (queue: unknown) =>
      Array.isArray(queue) &&
      queue.length <= showLimits.queue &&
      queue.every((key) => Number.isSafeInteger(key) && keys.has(key as number));
    if (!isOptional(document, "queue", queueValid)) return null;
    if (!isOptional(document, "exportFades", isBoolean)) return null;
    return document as unknown as ShowDocument;
  } catch {
    return null;
  }
}
