import type { CardSize } from "../native/Settings";
import { namedForShow } from "../settings/settingsDraft";
import type { Cue } from "../show/ShowDocument";
import type { DropTarget, Modifiers } from "../state/Workbench";
import type { WorkbenchContext } from "../state/WorkbenchContext";
import type { Edges } from "../common/Edges";
import { nextSelection, rectsOverlap } from "./selection";
import { visibleCues } from "../show/visibleCues";

const marqueeThreshold = 5;

/** Selection, marquee, reordering, menus and the view switch of the card area. */
export function createCardOperations(context: WorkbenchContext, commitCues: (cues: Cue[]) => void) {
  const { api, inShell, getState, update, conditions, runSerial, launch } = context;
  let draggedKey: number | null = null;

  const visibleKeys = () => {
    const state = getState();
    return visibleCues(state.cues, state.groupFilter, state.search).map((cue) => cue.key);
  };

  function selectCue(cue: Cue, modifiers: Modifiers, isDouble: boolean): void {
    const additive = modifiers.ctrlKey || modifiers.metaKey;
    if (!isDouble) {
      update((current) => {
        const selection = nextSelection(visibleKeys(), cue.key, current.selection, current.anchor, additive, modifiers.shiftKey);
        const focusedKey = selection.includes(cue.key) ? cue.key : (selection[0] ?? null);
        return {
          selection,
          focusedKey,
          anchor: modifiers.shiftKey ? current.anchor : cue.key,
          keptCursor: cue.region.start,
        };
      });
    }
    const state = getState();
    if (additive || modifiers.shiftKey || state.page !== "show") return;
    if (state.applied.ui.cardLaunch !== isDouble) launch(cue);
  }

  function selectAll(): void {
    const keys = visibleKeys();
    update(() => ({ selection: keys, focusedKey: keys[0] ?? null }));
  }

  // Marquee.

  function marqueeStart(x: number, y: number, modifiers: Modifiers): boolean {
    if (getState().longOperation) return false;
    const base = modifiers.ctrlKey || modifiers.metaKey ? [...getState().selection] : [];
    update(() => ({ marquee: { x, y, base, active: false, keys: base, rect: null } }));
    return true;
  }

  /** Returns true once the marquee is active, so the caller prevents the move's default action. */
  function marqueeMove(x: number, y: number, cards: ReadonlyArray<{ key: number; edges: Edges }>): boolean {
    const marquee = getState().marquee;
    if (!marquee) return false;
    const rect = {
      left: Math.min(marquee.x, x),
      top: Math.min(marquee.y, y),
      width: Math.abs(x - marquee.x),
      height: Math.abs(y - marquee.y),
    };
    if (!marquee.active && rect.width + rect.height < marqueeThreshold) return false;
    const edges = { left: rect.left, top: rect.top, right: rect.left + rect.width, bottom: rect.top + rect.height };
    const keys = [...marquee.base];
    for (const card of cards) {
      if (!keys.includes(card.key) && rectsOverlap(card.edges, edges)) keys.push(card.key);
    }
    update(() => ({ marquee: { ...marquee, active: true, keys, rect }, selection: keys }));
    return true;
  }

  function marqueeEnd(): void {
    const marquee = getState().marquee;
    if (!marquee) return;
    const selection = marquee.active ? marquee.keys : marquee.base;
    const first = selection[0] ?? null;
    update(() => ({ marquee: null, selection, focusedKey: first, anchor: first }));
  }

  function marqueeCancel(): void {
    if (getState().marquee) update(() => ({ marquee: null }));
  }

  // Reordering.

  function dragStart(key: number): void {
    draggedKey = key;
  }

  function dragCancel(): void {
    draggedKey = null;
  }

  /** Moves the dragged cue before the target card, or after the last visible card for "end". */
  function dropOn(target: DropTarget): void {
    const key = draggedKey;
    draggedKey = null;
    const { cues } = getState();
    const dragged = cues.find((cue) => cue.key === key);
    if (conditions().editingBlocked || !dragged || target === null) return;
    const rest = cues.filter((cue) => cue !== dragged);
    let at: number;
    if (target === "end") {
      const lastVisible = visibleKeys().filter((item) => item !== dragged.key).at(-1);
      if (lastVisible === undefined) return;
      at = rest.findIndex((cue) => cue.key === lastVisible) + 1;
    } else {
      if (target.key === dragged.key) return;
      at = rest.findIndex((cue) => cue.key === target.key);
      if (at < 0) return;
    }
    const reordered = [...rest.slice(0, at), dragged, ...rest.slice(at)];
    // A drop on a card is an edit even when it lands where the cue stood; past the end it is not.
    if (target === "end" && reordered.every((cue, index) => cue === cues[index])) return;
    commitCues(reordered);
  }

  // Context menus.

  function openCueMenu(cue: Cue, x: number, y: number): void {
    update((current) => ({
      selection: current.selection.includes(cue.key) ? current.selection : [cue.key],
      focusedKey: cue.key,
      cueMenu: { key: cue.key, x: Math.min(x, window.innerWidth - 210), y: Math.max(8, Math.min(y, window.innerHeight - 460)) },
    }));
  }

  function openAreaMenu(x: number, y: number): void {
    update(() => ({
      cueMenu: { key: 0, x: Math.min(x, window.innerWidth - 210), y: Math.max(8, Math.min(y, window.innerHeight - 220)) },
    }));
  }

  function closeMenu(): void {
    if (getState().cueMenu) update(() => ({ cueMenu: null }));
  }

  // View switch: shown at once, saved through the chain, returned when the save is refused.

  function switchView(view: CardSize): void {
    // Saved before the take-over, the view would be overwritten by the stored show's and the settings read.
    if (conditions().restoring) return;
    const remembered = getState().cardView;
    // The stored show keeps its view, so a switch counts as a change to store even as the first one of a run.
    update((current) => ({ cardView: view, changed: current.changed || view !== current.cardView }));
    if (!inShell) return;
    void runSerial(async () => {
      try {
        const saved = await api.view(view);
        // A switch that succeeds shows its own view, so the screen and the settings file agree again
        // after an earlier queued switch failed and stepped back.
        update((current) => ({ applied: saved, draft: namedForShow(saved, current.showName), cardView: view }));
      } catch (failure) {
        update(() => ({ cardView: remembered }));
        throw failure;
      }
    });
  }

  function clearPlayed(): void {
    if (conditions().editingBlocked) return;
    update(() => ({ playedKeys: new Set() }));
  }

  return {
    selectCue,
    selectAll,
    marqueeStart,
    marqueeMove,
    marqueeEnd,
    marqueeCancel,
    dragStart,
    dragCancel,
    dropOn,
    openCueMenu,
    openAreaMenu,
    closeMenu,
    switchView,
    clearPlayed,
  };
}
