import type { Cue } from "../show/ShowDocument";
import type { TransportOperations } from "../state/Workbench";
import type { WorkbenchContext } from "../state/WorkbenchContext";

/** Launching cues and the transport: every engine call goes through the serial chain. */
export function createLaunching(context: WorkbenchContext): TransportOperations {
  const { api, getState, update, conditions, runSerial } = context;
  let seekCount = 0;

  function launch(cue: Cue): void {
    if (conditions().engineUnavailable) return;
    update((current) => ({
      focusedKey: cue.key,
      selection: current.selection.includes(cue.key) ? current.selection : [cue.key],
      keptCursor: cue.region.start,
    }));
    void runSerial(() => api.launch(cue, true, null));
  }

  function go(): void {
    const { focusedCue, loadedCue, engineUnavailable } = conditions();
    if (!focusedCue || engineUnavailable) return;
    if (loadedCue && loadedCue.key === focusedCue.key) {
      void runSerial(() => api.transport("play"));
      return;
    }
    launch(focusedCue);
  }

  function transportWhenAvailable(action: string, value: number | null = null): void {
    if (conditions().engineUnavailable) return;
    void runSerial(() => api.transport(action, null, value));
  }

  function seek(frame: number): void {
    const { focusedCue, loadedCue, engineUnavailable } = conditions();
    if (!focusedCue || engineUnavailable || !Number.isFinite(frame)) return;
    const { start: inFrame, end: outFrame } = focusedCue.region;
    const target = Math.min(Math.max(Math.round(frame), inFrame), outFrame);
    const wasLoaded = loadedCue !== null && loadedCue.key === focusedCue.key;
    update(() => ({ keptCursor: target }));
    const settle = holdFollowNext(focusedCue.key);
    void runSerial(async () => {
      try {
        if (wasLoaded) {
          await api.transport("pause");
          await api.transport("seek", target);
        } else {
          await api.launch(focusedCue, false, target);
        }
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
    void runSerial(() => api.launch(edited, false, frame).finally(settle));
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
    if (conditions().audioStatus?.playing) void runSerial(() => api.transport("pause"));
  }

  function setMasterVolume(percent: number): void {
    if (conditions().engineUnavailable || !Number.isFinite(percent)) return;
    const volume = Math.min(100, Math.max(0, Math.round(percent)));
    update(() => ({ masterVolume: volume }));
    void runSerial(() => api.transport("gain", null, volume / 100));
  }

  function mute(): void {
    if (conditions().engineUnavailable) return;
    const { masterVolume, rememberedVolume } = getState();
    if (masterVolume > 0) {
      update(() => ({ rememberedVolume: masterVolume }));
      setMasterVolume(0);
    } else {
      setMasterVolume(rememberedVolume);
    }
  }

  return {
    launch,
    go,
    pause: () => transportWhenAvailable("pause"),
    stop: () => transportWhenAvailable("stop"),
    fade: () => transportWhenAvailable("fade", getState().applied.playback.fadeSeconds),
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
