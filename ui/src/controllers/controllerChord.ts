import type { ControllerSettings } from "../native/Settings";
import { chordCompareKey } from "../keys/chord";
import { chordFromEvent, type KeyChordEvent } from "../keys/chordFromEvent";
import { controllerCatalog, effectiveBindings } from "./controllerCatalog";

/** The nine key names of media buttons. */
export const mediaKeyNames: ReadonlySet<string> = new Set([
  "MediaPlayPause", "MediaPlay", "MediaPause", "MediaStop", "MediaTrackPrevious", "MediaTrackNext",
  "AudioVolumeUp", "AudioVolumeDown", "AudioVolumeMute",
]);

// Browsers name some media buttons by their `key` only, and with other words.
const keyAliases: Readonly<Record<string, string>> = {
  MediaNextTrack: "MediaTrackNext",
  MediaPreviousTrack: "MediaTrackPrevious",
  VolumeUp: "AudioVolumeUp",
  VolumeDown: "AudioVolumeDown",
  VolumeMute: "AudioVolumeMute",
  Play: "MediaPlay",
  Pause: "MediaPause",
};

/** A key-down as the controller path reads it. */
export interface ControllerKeyEvent extends KeyChordEvent {
  key: string;
  isComposing?: boolean;
}

function keyNameOf(event: ControllerKeyEvent): string {
  if (mediaKeyNames.has(event.code)) return event.code;
  if (Object.hasOwn(keyAliases, event.key)) return keyAliases[event.key]!;
  if (mediaKeyNames.has(event.key)) return event.key;
  return event.code;
}

/** The key-combination text of a key-down with media key names made uniform, or null. */
export function controllerChordFromEvent(event: ControllerKeyEvent, mac: boolean): string | null {
  if (event.isComposing) return null;
  // Named one by one: a KeyboardEvent's flags live on its prototype, so a spread of it copies none of them.
  const { ctrlKey, metaKey, altKey, shiftKey } = event;
  return chordFromEvent({ code: keyNameOf(event), ctrlKey, metaKey, altKey, shiftKey }, mac);
}

/** The first catalog action holding a key of the same combination as the chord, or null. */
export function controllerActionFor(chord: string, controllers: ControllerSettings, mac: boolean): string | null {
  const form = chordCompareKey(chord, mac);
  const effective = effectiveBindings(controllers);
  for (const row of controllerCatalog) {
    if ((effective.get(row.id) ?? []).some((key) => chordCompareKey(key, mac) === form)) return row.id;
  }
  return null;
}
