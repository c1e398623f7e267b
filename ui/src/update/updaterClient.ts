import { failureText } from "../native/failureText";
import type { NativeClient } from "../native/nativeClient";
import { subscribeNative } from "../native/subscribeNative";
import type { UpdateStatus } from "./updateStatus";

/** What the page knows of the updater. */
export interface UpdaterView {
  /** The last status received; null until the first one arrives. */
  view: UpdateStatus | null;
  /** The text of the last failure; empty when none. */
  error: string;
  /** An operation the operator started awaits its reply. */
  pending: boolean;
}

/** The clock and chance the schedule uses; tests give their own. */
export interface UpdaterTiming {
  random(): number;
  setTimer(run: () => void, milliseconds: number): unknown;
  clearTimer(timer: unknown): void;
}

const defaultTiming: UpdaterTiming = {
  random: Math.random,
  setTimer: (run, milliseconds) => setTimeout(run, milliseconds),
  clearTimer: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
};

export interface UpdaterClient {
  getState(): UpdaterView;
  subscribe(listener: () => void): () => void;
  /**
   * Enabled once the workbench has finished starting: subscribes, reads the status and confirms the health
   * of a just-installed version. Disabled when the workbench goes: the subscription is released, the
   * schedule cancelled and replies still on their way are dropped.
   */
  setEnabled(enabled: boolean): void;
  check(): Promise<void>;
  download(): Promise<void>;
  preferences(channel: string, automatic: boolean, defer?: boolean): Promise<void>;
  install(snapshot: string): Promise<void>;
}

const firstCheck = { base: 30_000, spread: 30_000 };
const laterCheck = { base: 15 * 60_000, spread: 2 * 60_000 };

/**
 * The page's copy of the native updater's status, kept by replies and "vqk-update" events, with the
 * operator's operations, the start-up health call and the scheduled checks. Its calls go straight to the
 * updater commands, outside the serial chain, and only inside the desktop shell.
 */
export function createUpdaterClient(client: NativeClient, timing: UpdaterTiming = defaultTiming): UpdaterClient {
  let state: UpdaterView = { view: null, error: "", pending: false };
  const listeners = new Set<() => void>();
  let enabled = false;
  let started = false;
  let generation = 0;
  let release: (() => void) | null = null;
  let schedule: { id: number; timer: unknown } | null = null;
  let scheduleId = 0;
  let scheduleKey = "";

  function set(change: Partial<UpdaterView>): void {
    state = { ...state, ...change };
    for (const listener of listeners) listener();
    reschedule();
  }

  // A native call whose reply is dropped once the client has been disabled since it was made.
  function call<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    const made = generation;
    return client.callNative<T>(command, args).then(
      (reply) => (made === generation ? reply : new Promise<T>(() => undefined)),
      (failure: unknown) => (made === generation ? Promise.reject(failure) : new Promise<T>(() => undefined)),
    );
  }
  const showError = (failure: unknown) => set({ error: failureText(failure) });
  const replaceView = (view: UpdateStatus) => set({ view });

  function start(): void {
    started = true;
    release = subscribeNative(client, "vqk-update", (payload) => replaceView(payload as UpdateStatus), showError);
    call<UpdateStatus>("update_status").then(replaceView, showError);
    call("update_health").then(() => undefined, showError);
  }

  function stop(): void {
    started = false;
    generation += 1;
    release?.();
    release = null;
  }

  // Scheduled checks: restarted whenever enabled, automatic or configured changes.
  function reschedule(): void {
    const view = state.view;
    const due = client.inShell && enabled && view?.preferences.automatic === true && view.configured;
    const key = `${enabled}|${view?.preferences.automatic}|${view?.configured}`;
    if (key === scheduleKey) return;
    scheduleKey = key;
    if (schedule) timing.clearTimer(schedule.timer);
    schedule = null;
    if (due) plan(firstCheck);
  }

  function plan(delay: { base: number; spread: number }): void {
    const id = ++scheduleId;
    const timer = timing.setTimer(() => void scheduledCheck(id), delay.base + timing.random() * delay.spread);
    schedule = { id, timer };
  }

  async function scheduledCheck(id: number): Promise<void> {
    const current = () => schedule?.id === id;
    try {
      const view = await call<UpdateStatus>("update_check");
      if (current()) replaceView(view);
    } catch (failure) {
      if (current()) showError(failure);
    }
    if (current()) plan(laterCheck);
  }

  async function operate(run: () => Promise<unknown>, replyIsView: boolean): Promise<void> {
    if (!client.inShell || !enabled) return;
    set({ pending: true, error: "" });
    try {
      const reply = await run();
      if (replyIsView) replaceView(reply as UpdateStatus);
    } catch (failure) {
      showError(failure);
    } finally {
      set({ pending: false });
    }
  }

  return {
    getState: () => state,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    setEnabled(value) {
      enabled = value;
      if (enabled && !started && client.inShell) start();
      if (!enabled && started) stop();
      reschedule();
    },
    check: () => operate(() => call("update_check"), true),
    download: () => operate(() => call("update_download"), true),
    preferences: (channel, automatic, defer = false) =>
      operate(() => call("update_preferences", { channel, automatic, defer }), true),
    install: (snapshot) => operate(() => call("update_install", { snapshot, confirmed: true }), false),
  };
}
