import { failureText } from "../native/failureText";
import { nextInGroup } from "../show/showEdits";
import { visibleCues } from "../show/visibleCues";
import { isMacPlatform } from "../keys/platform";
import { pageHasFocus, typingHasFocus } from "../keys/typingTarget";
import type { WorkbenchContext } from "../state/WorkbenchContext";
import type { ControllerEventRecord } from "../state/WorkbenchState";
import { controllerActionFor } from "./controllerChord";
import { ControllerDebounce } from "./ControllerDebounce";
import { learnBinding } from "./learnBinding";
import { stepInVisibleList } from "./stepInVisibleList";

/** The workbench operations the controller actions run. */
export interface ControllerOperations {
  enginePlays(): boolean;
  go(): void;
  pause(): void;
  stop(): void;
  fade(): void;
  stepMasterVolume(step: number): void;
  mute(): void;
}

const recentLimit = 8;
const actionsDuringLongOperation: ReadonlySet<string> = new Set(["stop", "pause", "mute"]);
const sliderKeys: ReadonlySet<string> = new Set(["ArrowLeft", "ArrowRight", "Home", "End"]);

/** A chord's key and command keys ("Mod" is Ctrl, or Meta on the Apple platform). */
function chordKeys(chord: string) {
  const parts = chord.split("+");
  const mod = parts.includes("Mod");
  return {
    code: parts.at(-1) ?? "",
    ctrlKey: mod || parts.includes("Ctrl"),
    metaKey: mod || parts.includes("Meta"),
    altKey: parts.includes("Alt"),
  };
}

/**
 * Keys that the place in front of the operator answers itself: Escape closes an open cue menu, and the arrow,
 * Home and End keys move a focused slider (the IN and OUT grips, the waveform). Other keys still reach the
 * controller actions there.
 */
function keyOwnedByTheFocus(chord: string, menuOpen: boolean): boolean {
  const key = chordKeys(chord).code;
  if (menuOpen && key === "Escape") return true;
  const focused = typeof document === "undefined" ? null : document.activeElement;
  return sliderKeys.has(key) && typeof focused?.getAttribute === "function" && focused.getAttribute("role") === "slider";
}

/** The controller path: learning, the receive test, the debounce and the ten actions. */
export function createControllerDispatch(
  context: WorkbenchContext,
  operations: ControllerOperations,
  mac: boolean = isMacPlatform,
) {
  const { getState, update, conditions, launch } = context;
  const debounce = new ControllerDebounce();
  const now = () => performance.now();

  function record(entry: ControllerEventRecord): void {
    update((current) => ({ recent: [entry, ...current.recent].slice(0, recentLimit) }));
  }

  function learn(chord: string, source: ControllerEventRecord["source"], action: string): void {
    const result = learnBinding(getState().draft.controllers, action, chord, mac);
    if (!result.ok) {
      update(() => ({ errorText: failureText(new Error(result.message)) }));
      return;
    }
    update((current) => ({ draft: { ...current.draft, controllers: result.value }, learning: null }));
    record({ chord, source, at: now(), action, learned: true });
  }

  function step(direction: -1 | 1): void {
    const state = getState();
    const { audioStatus, loadedCue } = conditions();
    // A cue that has just ended and started its successor (which has the focus and is not yet seen playing)
    // still counts as the one playing: a step then goes from it, and lands on the successor already on its
    // way rather than the cue after that.
    const fired = state.followNext.firedKey;
    const ended = fired === null ? undefined : state.cues.find((cue) => cue.key === fired);
    const handingOver = !audioStatus?.playing && ended !== undefined && nextInGroup(state.cues, ended)?.key === state.focusedKey;
    const from = audioStatus?.playing ? (loadedCue?.key ?? audioStatus.cueId) : handingOver ? fired : state.focusedKey;
    const cue = stepInVisibleList(visibleCues(state.cues, state.groupFilter, state.search), from, direction);
    if (!cue) {
      update(() => ({ noticeText: "已到当前播放列表边界" }));
      return;
    }
    update(() => ({ focusedKey: cue.key, selection: [cue.key], keptCursor: cue.region.start }));
    const onItsWay = handingOver && cue.key === state.focusedKey;
    if (state.applied.controllers.trackChangePlay && !onItsWay) launch(cue);
  }

  function run(action: string): void {
    const { volumeStep } = getState().applied.controllers;
    switch (action) {
      case "toggle":
        if (operations.enginePlays()) operations.pause();
        else operations.go();
        return;
      case "play": return operations.go();
      case "pause": return operations.pause();
      case "stop": return operations.stop();
      case "previous": return step(-1);
      case "next": return step(1);
      case "volumeUp": return operations.stepMasterVolume(volumeStep);
      case "volumeDown": return operations.stepMasterVolume(-volumeStep);
      case "mute": return operations.mute();
      case "fade": return operations.fade();
    }
  }

  /**
   * True when the press is taken: the caller then keeps it from every other listener. `pressedAt`, a key's own
   * time stamp on the page's clock, times the debounce, so that two presses that reach a busy page together
   * still count as the two they were.
   */
  function dispatchControllerChord(
    chord: string,
    source: ControllerEventRecord["source"],
    repeat: boolean,
    pressedAt?: number,
  ): boolean {
    const state = getState();
    if (state.textDialog) return source === "system";
    if (state.learning !== null) {
      if (!repeat) learn(chord, source, state.learning);
      return true;
    }
    if (typingHasFocus(chordKeys(chord))) return false;
    if (source === "keyboard" && keyOwnedByTheFocus(chord, state.cueMenu !== null)) return false;
    if (state.page === "settings") {
      if (!state.testing) return false;
      record({ chord, source, at: now(), action: null });
      return true;
    }
    const controllers = state.applied.controllers;
    if (!controllers.enabled) return false;
    if (source === "system" && !controllers.backgroundMedia && !pageHasFocus()) return false;
    const action = controllerActionFor(chord, controllers, mac);
    if (action === null) return false;
    const at = pressedAt !== undefined && Number.isFinite(pressedAt) && pressedAt > 0 ? pressedAt : now();
    if (!debounce.allow(action, source, at, repeat, controllers.debounceMs)) return true;
    record({ chord, source, at, action });
    if (conditions().engineUnavailable) return true;
    if (state.longOperation && !actionsDuringLongOperation.has(action)) return true;
    run(action);
    return true;
  }

  return {
    dispatchControllerChord,
    /** Starts learning a key for the action, or ends learning with null. */
    setLearning: (learning: string | null) => update(() => ({ learning })),
    /** Starts or ends the receive test; learning ends either way. */
    setTesting: (testing: boolean) => update(() => ({ testing, learning: null })),
  };
}
