import { inRunningOrder } from "../show/offlinePlaces";
import { nextInGroup } from "../show/showEdits";
import type { Cue } from "../show/ShowDocument";
import { deriveConditions } from "../state/conditions";
import type { StateRule } from "../state/workbenchStore";
import type { WorkbenchState } from "../state/WorkbenchState";

function chaseOf(state: WorkbenchState): string {
  return state.applied.timecode.chase;
}

/**
 * Follow-next: a cue set to go on starts its successor once, when it has played to its end. Looks again
 * whenever the status, the cue list or the chase mode changes; the successor is launched after the change.
 * While `playAsked` says a play was sent that the engine has yet to be seen taking, a status that shows
 * the cue at rest at its OUT is from before that play: no end of play.
 */
export function followNextRule(
  inShell: boolean,
  launch: (cue: Cue, ended: number) => void,
  playAsked: () => boolean,
): StateRule {
  return (previous, state) => {
    if (state.status === previous.status && state.cues === previous.cues && chaseOf(state) === chaseOf(previous)) {
      return {};
    }
    const { audioStatus, loadedCue } = deriveConditions(state, inShell);
    if (!audioStatus || !loadedCue) return {};
    const memory = { ...state.followNext, lastKey: loadedCue.key, lastPlaying: audioStatus.playing };
    // A hold ends when the engine plays again after it was seen at rest where the page put it: a status that
    // still shows the cue playing on, before the engine took the pause, ends nothing.
    if (audioStatus.playing) {
      memory.firedKey = null;
      if (memory.seekHold?.settled && memory.seekHold.rested) memory.seekHold = null;
      return { followNext: memory };
    }
    if (memory.seekHold?.key === loadedCue.key && memory.seekHold.settled && !memory.seekHold.rested) {
      memory.seekHold = { ...memory.seekHold, rested: true };
    }
    const due =
      audioStatus.frame >= loadedCue.region.end &&
      loadedCue.followNext === true &&
      memory.firedKey !== loadedCue.key &&
      memory.seekHold?.key !== loadedCue.key &&
      !audioStatus.fault &&
      chaseOf(state) === "off" &&
      !playAsked();
    if (!due) return { followNext: memory };
    memory.firedKey = loadedCue.key;
    // The successor in the running order, offline cues included: a cue whose file is missing ends the chain
    // there, as it would have had to play, rather than the chain skipping on to the cue after it.
    const next = nextInGroup(inRunningOrder(state.cues, state.offline), loadedCue);
    if (next && !state.cues.some((cue) => cue.key === next.key)) {
      return { followNext: memory, errorText: `下一条 Cue「${next.name}」的素材缺失，未继续播放` };
    }
    const ended = loadedCue.key;
    if (next) queueMicrotask(() => launch(next, ended));
    return { followNext: memory };
  };
}
