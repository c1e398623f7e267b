import type { Cue } from "../show/ShowDocument";

/** The neighbour of the cue with the key in the list; from outside the list, its first or last cue. */
export function stepInVisibleList(list: readonly Cue[], key: number | null, direction: -1 | 1): Cue | null {
  if (list.length === 0) return null;
  const at = key === null ? -1 : list.findIndex((cue) => cue.key === key);
  if (at < 0) return direction > 0 ? list[0]! : list[list.length - 1]!;
  return list[at + direction] ?? null;
}
