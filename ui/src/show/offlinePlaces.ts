import type { Cue } from "./ShowDocument";

/** Where an offline cue stood in its show: between the cues that came back with it (their keys; null at
 *  either end of the show). */
export interface OfflinePlace {
  after: number | null;
  before: number | null;
}

/** An offline cue with its place, so that writing the show back keeps the running order. */
export type OfflineCue = Cue & { readonly place?: OfflinePlace };

/** The offline cues of a show read in `order`, each given its place among the cues of `order` that came back. */
export function placeOffline(order: readonly Cue[], offline: readonly Cue[]): OfflineCue[] {
  const away = new Set(offline.map((cue) => cue.key));
  const places = new Map<number, OfflinePlace>();
  let after: number | null = null;
  let waiting: OfflinePlace[] = [];
  for (const cue of order) {
    if (away.has(cue.key)) {
      const place = { after, before: null };
      places.set(cue.key, place);
      waiting.push(place);
      continue;
    }
    for (const place of waiting) place.before = cue.key;
    waiting = [];
    after = cue.key;
  }
  return offline.map((cue) => ({ ...cue, place: places.get(cue.key)! }));
}

/** A cue that took a new key (an edit, a reload) keeps the offline cues placed beside it; one split in two
 *  keeps those after it after its second part (`after`) and those before it before its first (`before`). */
export function rekeyPlaces(offline: readonly OfflineCue[], from: number, after: number, before = after): OfflineCue[] {
  const beside = (place: OfflinePlace | undefined): place is OfflinePlace => place?.after === from || place?.before === from;
  if (!offline.some((cue) => beside(cue.place))) return offline as OfflineCue[];
  const moved = (key: number | null, to: number) => (key === from ? to : key);
  return offline.map((cue) =>
    beside(cue.place) ? { ...cue, place: { after: moved(cue.place.after, after), before: moved(cue.place.before, before) } } : cue,
  );
}

/** The show's cues in running order: each offline cue back in its place (after the cue it followed, or else
 *  before the one it preceded); one whose neighbours are both gone goes at the end. Places are not written. */
export function inRunningOrder(cues: readonly Cue[], offline: readonly OfflineCue[]): Cue[] {
  if (offline.length === 0) return [...cues];
  const present = new Set(cues.map((cue) => cue.key));
  const following = new Map<number | null, Cue[]>();
  const preceding = new Map<number, Cue[]>();
  const rest: Cue[] = [];
  const add = <K>(map: Map<K, Cue[]>, key: K, cue: Cue) => {
    const list = map.get(key);
    if (list) list.push(cue);
    else map.set(key, [cue]);
  };
  for (const { place, ...cue } of offline) {
    if (place && (place.after === null || present.has(place.after))) add(following, place.after, cue);
    else if (place && place.before !== null && present.has(place.before)) add(preceding, place.before, cue);
    else rest.push(cue);
  }
  const ordered = [...(following.get(null) ?? [])];
  for (const cue of cues) ordered.push(...(preceding.get(cue.key) ?? []), cue, ...(following.get(cue.key) ?? []));
  return [...ordered, ...rest];
}
