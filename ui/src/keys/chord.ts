// Key-combination texts: modifiers and one key name joined by "+".

const keyNames: ReadonlySet<string> = new Set([
  ...Array.from({ length: 26 }, (_, index) => `Key${String.fromCharCode(65 + index)}`),
  ...Array.from({ length: 10 }, (_, index) => `Digit${index}`),
  ...Array.from({ length: 24 }, (_, index) => `F${index + 1}`),
  ...Array.from({ length: 10 }, (_, index) => `Numpad${index}`),
  "NumpadAdd", "NumpadSubtract", "NumpadMultiply", "NumpadDivide", "NumpadDecimal", "NumpadEnter",
  "Space", "Enter", "Escape", "Delete", "Backspace", "Insert", "Home", "End", "PageUp", "PageDown",
  "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "Tab", "Minus", "Equal", "BracketLeft", "BracketRight",
  "Backslash", "Semicolon", "Quote", "Comma", "Period", "Slash", "Backquote", "IntlBackslash", "IntlYen",
  "MediaPlayPause", "MediaPlay", "MediaPause", "MediaStop", "MediaTrackPrevious", "MediaTrackNext",
  "AudioVolumeUp", "AudioVolumeDown", "AudioVolumeMute",
]);

const modifierNames: ReadonlySet<string> = new Set(["Mod", "Ctrl", "Meta", "Alt", "Shift"]);

/** True when the text is one of the key names a combination may end with. */
export function isKeyName(text: string): boolean {
  return keyNames.has(text);
}

/** True when the text is a key name, optionally preceded by distinct modifiers. */
export function isValidChord(text: string): boolean {
  const pieces = text.split("+");
  const key = pieces.pop() ?? "";
  if (!keyNames.has(key)) return false;
  return pieces.every((piece) => modifierNames.has(piece)) && new Set(pieces).size === pieces.length;
}

/** The form two texts share exactly when they name the same combination on the platform. */
export function chordCompareKey(text: string, mac: boolean): string {
  const pieces = text.split("+");
  const key = pieces.pop() ?? "";
  const modifiers = [...new Set(pieces.map((piece) => (piece === "Mod" ? (mac ? "Meta" : "Ctrl") : piece)))];
  modifiers.sort((left, right) => (left < right ? -1 : left > right ? 1 : 0));
  return `${modifiers.join("+")}|${key}`;
}
