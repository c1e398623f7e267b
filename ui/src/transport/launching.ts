import type { Cue } from "../show/ShowDocument";
import type { TransportOperations } from "../state/Workbench";
import type { WorkbenchContext } from "../state/WorkbenchContext";
import type { WorkbenchState } from "../state/WorkbenchState";
import type { createLaunchMemory } from "./launchMemory";

/**
 * Launching cues and the transport: every engine call goes through the serial chain. `launches` is the
 * page's memory of what it queued; `engineHolds` answers from it for the edits that re-launch a cue.
 */
export function createLaunching(
  context: WorkbenchContext,
  launches: ReturnType<typeof createLaunchMemory>,
): TransportOperations & { engineHolds(key: number): boolean; followOn(cue: Cue, ended: number): void } {
  const { api, getState, update, conditions, runSerial } = context;
  let seekCount = 0;

  /** The page plays the cue again: a hold on it (a seek, a fade) ends. */
  function heldNoMore(current: WorkbenchState, key: number): Partial<WorkbenchState> {
    return current.followNext.seekHold?.key === key ? { followNext: { ...current.followNext, seekHold: null } } : {};
  }

  /** Plays the cue from its IN; with `focus` it becomes the focused cue, the cursor at its IN. */
  function start(cue: Cue, focus: boolean): void {
    if (conditions().engineUnavailable) return;
    update((current) => ({
      ...(focus
        ? {
            focusedKey: cue.key,
            selection: current.selection.includes(cue.key) ? current.selection : [cue.key],
            keptCursor: cue.region.start,
          }
        : {}),
      ...heldNoMore(current, cue.key),
    }));
    void runSerial(rememberedLaunch(cue, true, null));
  }

  const launch = (cue: Cue) => start(cue, true);

  /**
   * Follow-next's launch of the successor of the cue `ended`. It takes the focus along with the chain, unless
   * the operator lined up another cue while that one played: that cue keeps the focus, and GO plays it.
   */
  function followOn(cue: Cue, ended: number): void {
    const { focusedKey } = getState();
    start(cue, focusedKey === null || focusedKey === ended);
  }

  /** The chain's step that sends `launch_cue`; the page remembers the cue from the moment it is queued. */
  function rememberedLaunch(cue: Cue, play: boolean, frame: number | null): () => Promise<void> {
    const marks = [launches.queued(cue.key), play ? launches.playQueued() : launches.haltQueued()];
    return telling(() => api.launch(cue, play, frame), marks);
  }

  /** The chain's step that sends transport "play", remembered the same way. */
  function rememberedPlay(): () => Promise<void> {
    return telling(() => api.transport("play"), [launches.playQueued()]);
  }

  /** A chain step that tells the launch memory's marks whether the engine took the command. */
  function telling(send: () => Promise<unknown>, marks: ((accepted: boolean) => void)[]): () => Promise<void> {
    return () =>
      send().then(
        () => marks.forEach((mark) => mark(true)),
        (failure: unknown) => {
          marks.forEach((mark) => mark(false));
          throw failure;
        },
      );
  }

  /** Whether the engine holds the cue of this key, or will once the launches queued so far are answered. */
  function engineHolds(key: number): boolean {
    return launches.loadedKey(conditions().audioStatus?.cueId ?? null) === key;
  }

  function go(): void {
    const { focusedCue, engineUnavailable, audioStatus } = conditions();
    if (!focusedCue || engineUnavailable) return;
    // Right after an edit re-launched the cue paused, the status still names its old key.
    if (engineHolds(focusedCue.key)) {
      // Seen playing, with no fade or pause of the operator's to take back, the cue plays on: a play sent
      // now could reach the engine just after it reached its OUT, and start it again from IN.
      const heldByHand = getState().followNext.seekHold?.key === focusedCue.key;
      if (audioStatus?.playing && audioStatus.cueId === focusedCue.key && !heldByHand) return;
      // Played on (also out of a fade that GO takes back), its end is an end of play again.
      update((current) => heldNoMore(current, focusedCue.key));
      void runSerial(rememberedPlay());
      return;
    }
    launch(focusedCue);
  }

  /**
   * A cue the operator fades out, pauses or stops has ended by his hand: reaching its OUT on the way, or a
   * status read before the command took effect that shows it there, starts no successor.
   */
  function endedByHand(action: "fade" | "pause" | "stop", value: number | null = null): void {
    const { engineUnavailable, loadedCue } = conditions();
    if (engineUnavailable) return;
    const settle = loadedCue ? holdFollowNext(loadedCue.key) : () => {};
    const marks = action === "fade" ? [] : [launches.haltQueued()];
    void runSerial(() => telling(() => api.transport(action, null, value), marks)().finally(settle));
  }

  /** Whether the engine plays, as the operator's last play, pause or stop asked, else as the status shows. */
  function enginePlays(): boolean {
    return launches.playing(conditions().audioStatus?.playing ?? false);
  }

  function seek(frame: number): void {
    const { focusedCue, loadedCue, engineUnavailable } = conditions();
    if (!focusedCue || engineUnavailable || !Number.isFinite(frame)) return;
    const { start: inFrame, end: outFrame } = focusedCue.region;
    const target = Math.min(Math.max(Math.round(frame), inFrame), outFrame);
    const wasLoaded = loadedCue !== null && loadedCue.key === focusedCue.key;
    update(() => ({ keptCursor: target }));
    const settle = holdFollowNext(focusedCue.key);
    // The loaded cue is paused, then moved; another is loaded paused at the frame.
    const first = wasLoaded
      ? telling(() => api.transport("pause"), [launches.haltQueued()])
      : rememberedLaunch(focusedCue, false, target);
    void runSerial(async () => {
      try {
        await first();
        if (wasLoaded) await api.transport("seek", target);
      } finally {
        settle();
      }
    });
  }

  function seekStep(direction: -1 | 1): void {
    const { focusedCue, cursorFrame } = conditions();
    if (focusedCue) seek(cursorFrame + direction * Math.round(focusedCue.asset.sampleRate * 0.1));
  }

  function seekToEdge(edge: "start" | "end"): void {
    const { focusedCue } = conditions();
    if (focusedCue) seek(focusedCue.region[edge]);
  }

  function relaunchPaused(edited: Cue, cursorFrame: number): void {
    if (conditions().engineUnavailable) return;
    const frame = Math.min(Math.max(cursorFrame, edited.region.start), edited.region.end);
    const settle = holdFollowNext(edited.key);
    const load = rememberedLaunch(edited, false, frame);
    void runSerial(() => load().finally(settle));
  }

  /**
   * A position the page set is no end of play: follow-next ignores the cue standing there until the
   * engine has played again after the command that put it there. Returns the mark for "command answered".
   */
  function holdFollowNext(key: number): () => void {
    const hold = { key, seek: ++seekCount, settled: false };
    update((current) => ({ followNext: { ...current.followNext, seekHold: hold } }));
    return () =>
      update((current) =>
        current.followNext.seekHold?.seek === hold.seek
          ? { followNext: { ...current.followNext, seekHold: { ...hold, settled: true } } }
          : {},
      );
  }

  function scrubStart(): void {
    if (conditions().audioStatus?.playing) void runSerial(telling(() => api.transport("pause"), [launches.haltQueued()]));
  }

  const wholePercent = (percent: number) => Math.min(100, Math.max(0, Math.round(percent)));

  function sendMasterVolume(percent: number, remembered: number): void {
    if (conditions().engineUnavailable || !Number.isFinite(percent)) return;
    const volume = wholePercent(percent);
    update(() => ({ masterVolume: volume, rememberedVolume: remembered }));
    void runSerial(() => api.transport("gain", null, volume / 100));
  }

  // A level changed by hand forgets what an earlier mute set aside (0: nothing), so that mute at 0 brings back
  // only the level a mute took away and never raises a master the operator turned down. A step that changes
  // nothing (down at 0) keeps it.
  function setMasterVolume(percent: number): void {
    const { masterVolume, rememberedVolume } = getState();
    const unchanged = wholePercent(percent) === masterVolume;
    sendMasterVolume(percent, unchanged ? rememberedVolume : 0);
  }

  function mute(): void {
    if (conditions().engineUnavailable) return;
    const { masterVolume, rememberedVolume } = getState();
    if (masterVolume > 0) sendMasterVolume(0, masterVolume);
    else if (rememberedVolume > 0) sendMasterVolume(rememberedVolume, rememberedVolume);
  }

  return {
    engineHolds,
    followOn,
    enginePlays,
    launch,
    go,
    pause: () => endedByHand("pause"),
    stop: () => endedByHand("stop"),
    fade: () => endedByHand("fade", getState().applied.playback.fadeSeconds),
    seek,
    seekStep,
    seekToEdge,
    relaunchPaused,
    scrubStart,
    setMasterVolume,
    stepMasterVolume: (step) => setMasterVolume(getState().masterVolume + step),
    mute,
    toggleShowLock: () => update((current) => ({ showLock: !current.showLock })),
  };
}
