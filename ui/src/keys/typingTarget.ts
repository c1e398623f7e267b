/** True when the window has the keyboard focus. */
export function pageHasFocus(): boolean {
  return typeof document !== "undefined" && document.hasFocus();
}

/** The keys of a press, as far as a field that only shows its text cares. */
export interface PressedKeys {
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
}

/**
 * True when the page has the focus and it rests on a place where the operator types. With the press given, a
 * read-only field counts only for a key with Ctrl, Meta or Alt.
 */
export function typingHasFocus(press?: PressedKeys): boolean {
  return pageHasFocus() && isTypingTarget(document.activeElement, press);
}

/**
 * True for an input, select or textarea, or anything inside an editable element. A read-only text field (the
 * inspector's name and source) keeps only its selecting and copying keys, those with Ctrl, Meta or Alt, when
 * the press is given: Space, the arrows and a clicker's keys act on the show there.
 */
export function isTypingTarget(target: EventTarget | null, press?: PressedKeys): boolean {
  if (typeof Element === "undefined" || !(target instanceof Element)) return false;
  const tag = target.tagName;
  const readOnly = (tag === "INPUT" || tag === "TEXTAREA") && (target as HTMLInputElement | HTMLTextAreaElement).readOnly;
  if (readOnly && press && !press.ctrlKey && !press.metaKey && !press.altKey) return false;
  if (tag === "INPUT" || tag === "SELECT" || tag === "TEXTAREA") return true;
  return target.closest('[contenteditable="true"]') !== null;
}
