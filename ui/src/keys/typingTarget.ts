/** True when the window has the keyboard focus. */
export function pageHasFocus(): boolean {
  return typeof document !== "undefined" && document.hasFocus();
}

/** A press, as far as a field that only shows its text cares: its key's code and its command keys. */
export interface PressedKeys {
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
}

/** Keys a read-only field has no use for: the transport's and a clicker's (Space, the arrows, paging, F-keys, Escape, media). */
function passesAReadOnlyField(press: PressedKeys): boolean {
  if (press.ctrlKey || press.metaKey || press.altKey) return false;
  const { code } = press;
  return (
    ["Space", "Escape", "Home", "End", "PageUp", "PageDown"].includes(code) ||
    code.startsWith("Arrow") ||
    code.startsWith("Media") ||
    code.startsWith("AudioVolume") ||
    /^F\d+$/.test(code)
  );
}

/**
 * True when the page has the focus and it rests on a place where the operator types. With the press given, a
 * read-only field lets the transport's and a clicker's keys through.
 */
export function typingHasFocus(press?: PressedKeys): boolean {
  return pageHasFocus() && isTypingTarget(document.activeElement, press);
}

/**
 * True for an input, select or textarea, or anything inside an editable element. With the press given, a
 * read-only text field (the inspector's name and source) lets Space, the arrows, paging, the F-keys, Escape and
 * the media keys act on the show; letters, Delete and the command keys stay with the field.
 */
export function isTypingTarget(target: EventTarget | null, press?: PressedKeys): boolean {
  if (typeof Element === "undefined" || !(target instanceof Element)) return false;
  const tag = target.tagName;
  const readOnly = (tag === "INPUT" || tag === "TEXTAREA") && (target as HTMLInputElement | HTMLTextAreaElement).readOnly;
  if (readOnly && press && passesAReadOnlyField(press)) return false;
  if (tag === "INPUT" || tag === "SELECT" || tag === "TEXTAREA") return true;
  return target.closest('[contenteditable="true"]') !== null;
}
