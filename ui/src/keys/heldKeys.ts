/**
 * The keys held down in the page. A key whose release went to another window (one that took the keyboard
 * focus while the key was down) comes back flagged as a repeat on its next press, as the web view never saw
 * it go up; such a press is a new one. The window's focus going away ends every hold.
 */
export function createHeldKeys(target: Pick<Window, "addEventListener">) {
  const held = new Set<string>();
  const fresh = new WeakSet<KeyboardEvent>();
  target.addEventListener(
    "keydown",
    (event: KeyboardEvent) => {
      if (event.repeat && !held.has(event.code)) fresh.add(event);
      held.add(event.code);
    },
    true,
  );
  target.addEventListener("keyup", (event: KeyboardEvent) => held.delete(event.code), true);
  target.addEventListener("blur", () => held.clear());
  return {
    /** Whether a key-down repeats a press the page saw begin. */
    repeats: (event: KeyboardEvent) => event.repeat && !fresh.has(event),
  };
}

const pageKeys = typeof window === "undefined" ? null : createHeldKeys(window);

/** Whether a key-down of the page repeats a press the page saw begin (outside a window: its own flag). */
export function keyRepeats(event: KeyboardEvent): boolean {
  return pageKeys ? pageKeys.repeats(event) : event.repeat;
}
