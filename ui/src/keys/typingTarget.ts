/** True when the window has the keyboard focus. */
export function pageHasFocus(): boolean {
  return typeof document !== "undefined" && document.hasFocus();
}

/** True when the page has the focus and it rests on a place where the operator types. */
export function typingHasFocus(): boolean {
  return pageHasFocus() && isTypingTarget(document.activeElement);
}

/** True for an input, select or textarea, or anything inside an editable element. */
export function isTypingTarget(target: EventTarget | null): boolean {
  if (typeof Element === "undefined" || !(target instanceof Element)) return false;
  const tag = target.tagName;
  if (tag === "INPUT" || tag === "SELECT" || tag === "TEXTAREA") return true;
  return target.closest('[contenteditable="true"]') !== null;
}
