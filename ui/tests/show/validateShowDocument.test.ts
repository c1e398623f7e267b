import { describe, expect, test } from "vitest";
import { validateShowDocument } from "../../src/show/validateShowDocument";
import { asset, cue, showDocument } from "../support/showFixtures";

const manyGroups = (count: number) => Array.from({ length: count }, (_, index) => `group ${index}`);
const manyCues = (count: number) => Array.from({ length: count }, (_, index) => cue(index + 1));

function withDocument(change: (document: Record<string, unknown>) => void): string {
  const document = showDocument();
  change(document);
  return JSON.stringify(document);
}

function withFirstCue(change: (cue: Record<string, unknown>) => void): string {
  return withDocument((document) => change((document.cues as Record<string, unknown>[])[0]!));
}

function withFirstAsset(change: (asset: Record<string, unknown>) => void): string {
  return withFirstCue((first) => change(first.asset as Record<string, unknown>));
}

describe("validateShowDocument refuses", () => {
  test.each<[string, string | null]>([
    ["no text", null],
    ["an empty text", ""],
    ["a text that is not JSON", "{version: 1"],
    ["a JSON array", "[]"],
    ["version 2", withDocument((document) => (document.version = 2))],
    ["version \"1\"", withDocument((document) => (document.version = "1"))],
    ["a show name of 81", withDocument((document) => (document.name = "x".repeat(81)))],
    ["a null show name", withDocument((document) => (document.name = null))],
    ["an unknown view", withDocument((document) => (document.view = "huge"))],
    ["a null view", withDocument((document) => (document.view = null))],
    ["no groups", withDocument((document) => (document.groups = []))],
    ["201 groups", withDocument((document) => (document.groups = manyGroups(201)))],
    ["a group named 全部 Cue", withDocument((document) => (document.groups = ["全部 Cue"]))],
    ["a blank group name", withDocument((document) => (document.groups = ["   "]))],
    ["a group name of 81", withDocument((document) => (document.groups = [` ${"g".repeat(80)}`]))],
    ["two equal group names", withDocument((document) => (document.groups = ["A", "A"]))],
    ["cues that are not a list", withDocument((document) => (document.cues = {}))],
    ["2001 cues", withDocument((document) => ((document.cues = manyCues(2001)), delete document.queue))],
    ["a cue that is not an object", withDocument((document) => (document.cues = [1]))],
    ["a key of 0", withFirstCue((first) => (first.key = 0))],
    ["a fractional key", withFirstCue((first) => (first.key = 1.5))],
    ["a key beyond the safe range", withFirstCue((first) => (first.key = 2 ** 53))],
    ["looped missing", withFirstCue((first) => delete first.looped)],
    ["followNext null", withFirstCue((first) => (first.followNext = null))],
    ["a three-digit colour", withFirstCue((first) => (first.color = "#fff"))],
    ["colorMode null", withFirstCue((first) => (first.colorMode = null))],
    ["an unknown colorMode", withFirstCue((first) => (first.colorMode = "manual"))],
    ["a name that is not a text", withFirstCue((first) => (first.name = 7))],
    ["note null", withFirstCue((first) => (first.note = null))],
    ["a note of 501", withFirstCue((first) => (first.note = "n".repeat(501)))],
    ["a note with a vertical tab", withFirstCue((first) => (first.note = "a\u000bb"))],
    ["a note with U+0085", withFirstCue((first) => (first.note = "a\u0085b"))],
    ["a group not in the list", withFirstCue((first) => (first.group = "elsewhere"))],
    ["no asset", withFirstCue((first) => delete first.asset)],
    ["an asset without a name", withFirstAsset((item) => delete item.name)],
    ["an unknown decoder", withFirstAsset((item) => (item.decoder = "other"))],
    ["a decode warning of 8193", withFirstAsset((item) => (item.decodeWarning = "w".repeat(8193)))],
    ["zero frames", withFirstAsset((item) => (item.frames = 0))],
    ["a sample rate of 0", withFirstAsset((item) => (item.sampleRate = 0))],
    ["three channels", withFirstAsset((item) => (item.channels = 3))],
    ["an asset without a path member", withFirstAsset((item) => delete item.path)],
    ["a path that is a number", withFirstAsset((item) => (item.path = 3))],
    ["a region ending beyond the source", withFirstCue((first) => (first.region = { start: 0, end: 480001, fadeIn: 0, fadeOut: 0 }))],
    ["an empty region", withFirstCue((first) => (first.region = { start: 5, end: 5, fadeIn: 0, fadeOut: 0 }))],
    ["a fade longer than the region", withFirstCue((first) => (first.region = { start: 0, end: 10, fadeIn: 11, fadeOut: 0 }))],
    ["a region with an extra member of 1.5", withFirstCue((first) => (first.region = { start: 0, end: 10, fadeIn: 0, fadeOut: 0, gain: 1.5 }))],
    ["two cues with one key", withDocument((document) => ((document.cues = [cue(1), cue(1)]), (document.queue = [])))],
    ["a queue entry naming a missing key", withDocument((document) => (document.queue = [1, 3]))],
    ["queue null", withDocument((document) => (document.queue = null))],
    ["5001 queue entries", withDocument((document) => (document.queue = new Array(5001).fill(1)))],
    ["exportFades null", withDocument((document) => (document.exportFades = null))],
  ])("%s", (_, text) => {
    expect(validateShowDocument(text)).toBeNull();
  });
});

describe("validateShowDocument accepts", () => {
  test.each<[string, string]>([
    ["the plain document", JSON.stringify(showDocument())],
    ["version 1.0", JSON.stringify(showDocument()).replace('"version":1', '"version":1.0')],
    ["optional members left out", withDocument((document) => ["name", "queue", "exportFades", "view"].forEach((key) => delete document[key]))],
    ["2000 cues and 200 groups", withDocument((document) => ((document.cues = manyCues(2000)), (document.queue = []), (document.groups = [...manyGroups(199), "主节目 / MAIN"])))],
    ["a group name of exactly 80, blanks included", withDocument((document) => (document.groups = [` ${"g".repeat(78)} `, "主节目 / MAIN"]))],
    ["a cue name of 164 from a split", withFirstCue((first) => (first.name = `${"n".repeat(160)} / A`))],
    ["a note with a tab and line feeds", withFirstCue((first) => (first.note = "one\ttwo\nthree\n"))],
    ["a route-test tone with path null", withFirstAsset((item) => (item.path = null))],
    ["a region to the end with a full fade in", withFirstCue((first) => (first.region = { start: 100, end: 480000, fadeIn: 479900, fadeOut: 0 }))],
    ["the same key twice in the queue", withDocument((document) => (document.queue = [2, 2, 1]))],
  ])("%s", (_, text) => {
    expect(validateShowDocument(text)).not.toBeNull();
  });

  test("hands back the parsed document unchanged", () => {
    const document = showDocument([cue(9, { asset: asset({ decoder: "compat", decodeWarning: "w" }), note: "n" })]);
    document.queue = [9];
    expect(validateShowDocument(JSON.stringify(document))).toEqual(document);
  });
});
