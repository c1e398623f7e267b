import { chordCompareKey } from "../keys/chord";
import { chordFromEvent, type KeyChordEvent } from "../keys/chordFromEvent";
import { isMacPlatform } from "../keys/platform";
import { shortcutCatalog } from "./shortcutCatalog";

/** The first catalog action whose effective key names the same combination as the press, or null. */
export function shortcutActionFor(
  event: KeyChordEvent,
  map: ReadonlyMap<string, string | null>,
  mac: boolean = isMacPlatform,
): string | null {
  const chord = chordFromEvent(event, mac);
  if (chord === null) return null;
  const form = chordCompareKey(chord, mac);
  for (const row of shortcutCatalog) {
    const value = map.get(row.id);
    if (value && chordCompareKey(value, mac) === form) return row.id;
  }
  return null;
}
