import { allCuesFilter, type Cue } from "./ShowDocument";

/** The cues of the group filter whose name or note holds the search text, in show order. */
export function visibleCues(cues: readonly Cue[], groupFilter: string, search: string): Cue[] {
  const needle = search.toLowerCase();
  return cues.filter(
    (cue) =>
      (groupFilter === allCuesFilter || cue.group === groupFilter) &&
      (needle === "" || cue.name.toLowerCase().includes(needle) || (cue.note ?? "").toLowerCase().includes(needle)),
  );
}
