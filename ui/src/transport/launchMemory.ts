import type { WorkspaceStatus } from "../native/records";

interface SentLaunch {
  key: number;
  /** The number of status requests made when its answer came; null while it waits in the chain. */
  answeredAfter: number | null;
  /** The launch still standing if this one is refused. */
  before: SentLaunch | null;
}

/**
 * The cue the page last queued with `launch_cue`. A status asked for before that launch was answered still
 * names the clip before it, so until a status asked for after the answer arrives, the page's own word says
 * which cue the engine holds.
 */
export function createLaunchMemory() {
  let sent: SentLaunch | null = null;
  let statusRequests = 0;

  /** A refused launch leaves the engine with the one queued before it. */
  function drop(launch: SentLaunch): void {
    if (sent === launch) {
      sent = launch.before;
      return;
    }
    for (let later = sent; later !== null; later = later.before) {
      if (later.before === launch) {
        later.before = launch.before;
        return;
      }
    }
  }

  return {
    /** Call as a launch is queued; the returned function takes whether the engine accepted it. */
    queued(key: number): (accepted: boolean) => void {
      const launch: SentLaunch = { key, answeredAfter: null, before: sent };
      sent = launch;
      return (accepted) => {
        if (!accepted) {
          drop(launch);
          return;
        }
        launch.answeredAfter = statusRequests;
        launch.before = null;
      };
    },

    /** Wraps the poll's request: a reply to a request made after the last launch's answer ends the memory. */
    askStatus(ask: () => Promise<WorkspaceStatus>): () => Promise<WorkspaceStatus> {
      return async () => {
        const request = ++statusRequests;
        const status = await ask();
        if (sent !== null && sent.answeredAfter !== null && request > sent.answeredAfter) sent = null;
        return status;
      };
    },

    /** The key of the cue the engine holds or is about to hold, else the one the status names. */
    loadedKey(statusKey: number | null): number | null {
      return sent ? sent.key : statusKey;
    },
  };
}
