import type { WorkspaceStatus } from "../native/records";

/** A command to the engine (a launch, a play, a pause or stop), as the page remembers it. */
interface QueuedCommand {
  /** The number of status requests made when its answer came; null while it waits in the chain. */
  answeredAfter: number | null;
  /** When its answer came, on the page's monotonic clock (ms): a wall-clock step must not stretch or cut the second. */
  answeredAt: number;
  /** The output's callback count in the first status asked for after the answer; null until that status. */
  callbacksAfter: number | null;
}

interface SentLaunch extends QueuedCommand {
  key: number;
  /** The launch still standing if this one is refused. */
  before: SentLaunch | null;
}

/**
 * The cue the page last queued with `launch_cue`. A status asked for before that launch was answered still
 * names the clip before it, and so may the first ones asked after it (the output takes the launch at its next
 * block), so until a status asked for after the answer names that cue, the page's own word says which cue the
 * engine holds; a status that shows no output or a fault, or comes a second after the answer, ends it too.
 */
export function createLaunchMemory() {
  let sent: SentLaunch | null = null;
  let statusRequests = 0;
  /**
   * `play`: the last command queued to start playing; null once a status asked for after its answer shows the engine
   * playing (the output takes the command at its next block, so the first such status may not yet), shows
   * the output two blocks on from the first such status (it has taken the command then: a cue shorter than a
   * poll has played and ended unseen), shows no output or a fault, or comes a second after the answer (a play
   * that did not start).
   */
  // `halt`: the last pause or stop queued, until a status asked for after its answer shows the engine at rest.
  const commands: Record<"play" | "halt", QueuedCommand | null> = { play: null, halt: null };
  /** Which of the two was queued last. */
  let latest: "play" | "halt" | null = null;

  /** A command's mark: it waits in the chain until answered; a refusal forgets it. */
  function queuedCommand(kind: "play" | "halt"): (accepted: boolean) => void {
    const asked: QueuedCommand = { answeredAfter: null, answeredAt: 0, callbacksAfter: null };
    commands[kind] = asked;
    latest = kind;
    return (accepted) => {
      if (commands[kind] !== asked) return;
      if (!accepted) {
        commands[kind] = null;
        return;
      }
      asked.answeredAfter = statusRequests;
      asked.answeredAt = performance.now();
    };
  }

  /**
   * True once a status asked for after the command's answer shows what it asked for (`reached`), shows the
   * output two blocks on from the first such status (the block that status came from may have begun before the
   * command was queued; the one after the next cannot have), shows no output or a fault, or comes a second after
   * the answer.
   */
  function seenTaken(asked: QueuedCommand, request: number, audio: WorkspaceStatus["audio"], reached: boolean): boolean {
    if (asked.answeredAfter === null || request <= asked.answeredAfter) return false;
    asked.callbacksAfter ??= audio ? audio.callbacks : null;
    const takenByTheOutput = !!audio && asked.callbacksAfter !== null && audio.callbacks >= asked.callbacksAfter + 2;
    return !audio || reached || takenByTheOutput || audio.fault || performance.now() - asked.answeredAt >= 1000;
  }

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
      const launch: SentLaunch = { key, answeredAfter: null, answeredAt: 0, callbacksAfter: null, before: sent };
      sent = launch;
      return (accepted) => {
        if (!accepted) {
          drop(launch);
          return;
        }
        launch.answeredAfter = statusRequests;
        launch.answeredAt = performance.now();
        launch.before = null;
      };
    },

    /**
     * Call as a command that starts playing is queued: until a status asked for after its answer comes, the
     * status may still show the engine at rest, and `playAsked` tells that it is about to play.
     */
    playQueued(): (accepted: boolean) => void {
      return queuedCommand("play");
    },

    /** Call as a pause or stop is queued; until the engine is seen taking it, `playing` answers from it. */
    haltQueued(): (accepted: boolean) => void {
      return queuedCommand("halt");
    },

    playAsked(): boolean {
      return commands.play !== null;
    },

    /**
     * Whether the engine plays as the operator last asked: a play or a pause or stop not yet seen taken
     * answers (the newest of them), else the status. A toggle pressed right after another command then acts
     * on that command, not on a status from before it.
     */
    playing(statusPlaying: boolean): boolean {
      return latest !== null && commands[latest] !== null ? latest === "play" : statusPlaying;
    },

    /**
     * Wraps the poll's request: a reply to a request made after the last launch's answer that shows the engine
     * holding that cue ends the memory, and likewise for the last play and the last pause or stop.
     */
    askStatus(ask: () => Promise<WorkspaceStatus>): () => Promise<WorkspaceStatus> {
      return async () => {
        const request = ++statusRequests;
        const status = await ask();
        const audio = status.audio;
        if (sent !== null && seenTaken(sent, request, audio, audio?.cueId === sent.key)) sent = null;
        const { play, halt } = commands;
        if (play !== null && seenTaken(play, request, audio, audio?.playing === true)) commands.play = null;
        if (halt !== null && seenTaken(halt, request, audio, audio?.playing === false)) commands.halt = null;
        return status;
      };
    },

    /** The key of the cue the engine holds or is about to hold, else the one the status names. */
    loadedKey(statusKey: number | null): number | null {
      return sent ? sent.key : statusKey;
    },
  };
}
