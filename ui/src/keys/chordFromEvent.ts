import { isKeyName } from "./chord";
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
