import { chordCompareKey, isKeyName } from "./chord";
import { shortcutCatalog } from "./shortcutCatalog";
import { isMacPlatform } from "./platform";

/** The parts of a key-down event that name a combination. */
export interface KeyChordEvent {
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

/** The key-combination text of a key press, or null for a modifier alone or a key outside the key list. */
export function chordFromEvent(event: KeyChordEvent, mac: boolean = isMacPlatform): string | null {
  if (!isKeyName(event.code)) return null;
  const pieces: string[] = [];
  if (mac ? event.metaKey : event.ctrlKey) pieces.push("Mod");
  if (mac && event.ctrlKey) pieces.push("Ctrl");
  if (!mac && event.metaKey) pieces.push("Meta");
  if (event.altKey) pieces.push("Alt");
  if (event.shiftKey) pieces.push("Shift");
  pieces.push(event.code);
  return pieces.join("+");
}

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
