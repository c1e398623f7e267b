import { failureText } from "../native/failureText";
import type { WorkbenchConditions } from "../state/conditions";
import type { WorkbenchContext } from "../state/WorkbenchContext";
import type { WorkbenchState } from "../state/WorkbenchState";

const productTitle = "VQK LUMETRA";

/** What the system media controls are told about the engine's cue. */
export interface MediaStateReport {
  title: string;
  playing: boolean;
  loaded: boolean;
  position: number;
  duration: number;
}

/** True while the system media controls should be bound: controllers on, or a key being learned or tested. */
export function mediaControlsWanted(state: WorkbenchState): boolean {
  return state.ready && (state.applied.controllers.enabled || state.learning !== null || state.testing);
}

/** The longest title the system media controls take, in bytes of UTF-8. */
const titleBytes = 2048;

/** The text cut after its last whole character that fits in `limit` bytes of UTF-8. */
export function withinUtf8Bytes(text: string, limit: number): string {
  let bytes = 0;
  let end = 0;
  for (const character of text) {
    const point = character.codePointAt(0) ?? 0;
    bytes += point < 0x80 ? 1 : point < 0x800 ? 2 : point < 0x10000 ? 3 : 4;
    if (bytes > limit) return text.slice(0, end);
    end += character.length;
  }
  return text;
}

/**
 * The loaded cue's title, playing flag, whole seconds since IN and length, as the controls show them. A name
 * longer than the controls take (a show written elsewhere) is cut, since the controls refuse the whole state.
 */
export function mediaStateReport(conditions: WorkbenchConditions): MediaStateReport {
  const { audioStatus, loadedCue } = conditions;
  const playing = audioStatus?.playing ?? false;
  if (!loadedCue) return { title: productTitle, playing, loaded: false, position: 0, duration: 0 };
  const { start, end } = loadedCue.region;
  const rate = loadedCue.asset.sampleRate;
  const position = audioStatus ? Math.max(0, Math.floor((audioStatus.frame - start) / rate)) : 0;
  const title = withinUtf8Bytes(loadedCue.name, titleBytes);
  return { title, playing, loaded: true, position, duration: (end - start) / rate };
}

/**
 * Keeps the system media controls switched as wanted and, while they are bound, tells them of every change
 * of the loaded cue's state. Both calls run beside the serial chain.
 */
export function createMediaCoupling(context: WorkbenchContext) {
  const { api, inShell, getState, update, conditions } = context;
  let requested: boolean | null = null;
  let requests = 0;
  let reported: string | null = null;

  // Only the answer to the latest request counts, so the state always follows the last switch asked for.
  function request(enabled: boolean): void {
    requested = enabled;
    const mine = ++requests;
    api.mediaControls(enabled).then(
      (status) => {
        if (mine !== requests) return;
        // Switching the controls resets what they show, also when a quick off and on leaves them connected
        // as before: they are told the state anew.
        reported = null;
        update(() => ({ mediaControls: status }));
        report();
      },
      (failure: unknown) =>
        mine === requests &&
        update(() => ({ mediaControls: { connected: false, interface: "系统媒体控制", error: failureText(failure) } })),
    );
  }

  // One report at a time: the native side runs each call as a task of its own, so two calls in flight could
  // reach the controls in either order and leave them showing an older state. A change that comes while a
  // report is out is sent, as it then stands, once that report has answered.
  let sending = false;

  function report(): void {
    if (!getState().mediaControls.connected) {
      reported = null;
      return;
    }
    if (sending) return;
    const state = mediaStateReport(conditions());
    const key = JSON.stringify(state);
    if (key === reported) return;
    reported = key;
    sending = true;
    api
      .mediaState(state.title, state.playing, state.loaded, state.position, state.duration)
      .catch((failure: unknown) =>
        update((current) => ({ mediaControls: { ...current.mediaControls, error: failureText(failure) } })),
      )
      .finally(() => {
        sending = false;
        report();
      });
  }

  return {
    /** The first call, before the workbench is ready: the controls start switched off. */
    start(): void {
      if (inShell) request(false);
    },
    /** Called after every state change. */
    observe(): void {
      if (!inShell || requested === null) return;
      const wanted = mediaControlsWanted(getState());
      if (wanted !== requested) request(wanted);
      report();
    },
  };
}
