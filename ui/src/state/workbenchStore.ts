import { nextShownState } from "./shownState";
import { keepCursorWithFocus } from "./keptCursor";
import { keepMenuWithFocus, keepNoticeCurrent, keepSelectionConsistent, markPlayed } from "./workbenchRules";
import { initialWorkbenchState, type WorkbenchState } from "./WorkbenchState";

/**
 * Runs inside every change, before anyone is told of it; what it returns is merged into the new state.
 * `change` is what the change itself set, before any rule ran.
 */
export type StateRule = (
  previous: WorkbenchState,
  next: WorkbenchState,
  change: Partial<WorkbenchState>,
) => Partial<WorkbenchState>;

/** Told of every change after the screens, in the order the observers were added. */
export type StateObserver = (previous: WorkbenchState, next: WorkbenchState) => void;

const ownRules: readonly StateRule[] = [
  keepSelectionConsistent,
  keepMenuWithFocus,
  keepCursorWithFocus,
  (_previous, next, change) => keepNoticeCurrent(next, "noticeText" in change),
  (previous, next) => (next.status !== previous.status ? markPlayed(next) : {}),
];

/**
 * The workbench's state and its one way of change: its own rules, then the features' rules, each in order,
 * then the screens are told, then the observers.
 */
export function createWorkbenchStore(featureRules: readonly StateRule[]) {
  const rules = [...ownRules, ...featureRules];
  let state = initialWorkbenchState();
  let shown = state;
  const listeners = new Set<() => void>();
  const observers: StateObserver[] = [];

  function update(change: (current: WorkbenchState) => Partial<WorkbenchState>): void {
    const previous = state;
    const patch = change(state);
    state = { ...state, ...patch };
    for (const rule of rules) {
      // Most rules add nothing to most changes (a status poll among them); only what one adds is merged.
      const added = rule(previous, state, patch);
      if (Object.keys(added).length > 0) state = { ...state, ...added };
    }
    shown = nextShownState(shown, state);
    for (const listener of listeners) listener();
    for (const observer of observers) observer(previous, state);
  }

  return {
    getState: () => state,
    getShownState: () => shown,
    update,
    subscribe(listener: () => void): () => void {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    observe(observer: StateObserver): void {
      observers.push(observer);
    },
  };
}
