import type { Workbench } from "../state/Workbench";
import { shortcutActionFor } from "./shortcutAction";
import { isMacPlatform } from "../keys/platform";
import { shortcutHandlers } from "./shortcutHandlers";
import { keyRepeats } from "../keys/heldKeys";
import { isTypingTarget } from "../keys/typingTarget";

const actionsThatRepeat: ReadonlySet<string> = new Set(["seekBack", "seekForward", "volumeUp", "volumeDown", "previous", "next"]);

/** True when the page shows text the operator has selected. */
function textIsSelected(): boolean {
  const selection = typeof window === "undefined" ? null : window.getSelection();
  return selection !== null && selection.rangeCount > 0 && !selection.isCollapsed;
}

/** The cue clipboard takes copies and pastes only on the show page with no dialog open. */
function cueClipboardListens(workbench: Workbench): boolean {
  const state = workbench.getState();
  return state.page === "show" && !state.textDialog && !state.groupDialog;
}

/** The cue clipboard takes a copy or paste only on the show page with no dialog open. */
export function cueClipboardOperation(workbench: Workbench, operation: "copy" | "paste"): boolean {
  if (!cueClipboardListens(workbench)) return false;
  return operation === "copy" ? workbench.copyCues() : workbench.pasteCues();
}

/** True inside any editable element, whatever its contenteditable value says beyond "false". */
function insideEditable(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest('[contenteditable]:not([contenteditable="false"])') !== null;
}

/** A copy or paste the web view sends: cues only where no text is being edited or selected. */
export function handleClipboardEvent(event: ClipboardEvent, workbench: Workbench): void {
  if (event.defaultPrevented || isTypingTarget(event.target) || insideEditable(event.target) || textIsSelected()) return;
  if (cueClipboardOperation(workbench, event.type === "copy" ? "copy" : "paste")) event.preventDefault();
}

function copyOrPasteKey(event: KeyboardEvent, workbench: Workbench, mac: boolean): void {
  const command = mac ? event.metaKey && !event.ctrlKey : event.ctrlKey && !event.metaKey;
  if (!command || event.altKey || event.shiftKey || textIsSelected()) return;
  const operation = event.code === "KeyC" ? "copy" : event.code === "KeyV" ? "paste" : null;
  if (!operation) return;
  // A held key copies or pastes once. Its repeats are kept from the web view too, whose own command would
  // send a paste event for each of them, and each would paste the cues again.
  if (keyRepeats(event)) {
    if (cueClipboardListens(workbench)) event.preventDefault();
    return;
  }
  if (cueClipboardOperation(workbench, operation)) event.preventDefault();
}

/** The workbench's key-down listener: a shortcut of the applied settings, else the cue copy and paste keys. */
export function handleShortcutKey(
  event: KeyboardEvent,
  workbench: Workbench,
  map: ReadonlyMap<string, string | null>,
  mac: boolean = isMacPlatform,
): void {
  const state = workbench.getState();
  if (state.page === "settings" || state.textDialog) return;
  if (event.defaultPrevented || event.isComposing || isTypingTarget(event.target, event)) return;
  const action = shortcutActionFor(event, map, mac);
  if (action === null) {
    copyOrPasteKey(event, workbench, mac);
    return;
  }
  event.preventDefault();
  if (keyRepeats(event) && !actionsThatRepeat.has(action)) return;
  shortcutHandlers(workbench)[action]?.();
}
