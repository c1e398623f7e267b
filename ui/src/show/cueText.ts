import { fail, succeed, type Outcome } from "../common/Outcome";
import { nextCueKey } from "./cueKeys";
import { showLimits, type Cue } from "./ShowDocument";

const nameControls = /[\u0000-\u001f\u007f-\u009f]/;
const noteControls = /[\u0000-\u0008\u000b-\u001f\u007f-\u009f]/;

/** The cue with a new name, or the same cue when the trimmed text equals its name. */
export function renameCue(cue: Cue, text: string): Outcome<Cue> {
  const name = text.trim();
  if (name === "") return fail("请输入素材名称");
  if (name.length > showLimits.cueName) return fail("素材名称最多 160 个字符");
  if (nameControls.test(name)) return fail("素材名称不能包含换行或控制字符");
  if (name === cue.name) return succeed(cue);
  return succeed({ ...cue, name });
}

/** The cue with a new note, without one when the text is blank, or the same cue when nothing changes. */
export function setCueNote(cue: Cue, text: string): Outcome<Cue> {
  const note = text.replace(/\r\n?/g, "\n").trim();
  if (note.length > showLimits.cueNote) return fail("演出备注最多 500 个字符");
  if (noteControls.test(note)) return fail("演出备注不能包含不可见控制字符");
  if (note === (cue.note ?? "")) return succeed(cue);
  if (note === "") {
    const { note: _removed, ...rest } = cue;
    return succeed(rest);
  }
  return succeed({ ...cue, note });
}

export type CueTextMode = "name" | "note";

/** The rule of the text dialog's mode, applied to a cue. */
export function applyCueText(cue: Cue, mode: CueTextMode, text: string) {
  return mode === "name" ? renameCue(cue, text) : setCueNote(cue, text);
}

/** Copies of cues with fresh keys in a target group; the drawn keys are added to `used`. */
export function rekeyCues(cues: readonly Cue[], group: string, used: Set<number>): Cue[] {
  return cues.map((cue) => {
    let key = nextCueKey();
    while (used.has(key)) key = nextCueKey();
    used.add(key);
    return { ...cue, key, group, region: { ...cue.region } };
  });
}
