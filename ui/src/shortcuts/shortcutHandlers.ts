import { inspectorShown } from "../state/conditions";
import type { Workbench } from "../state/Workbench";

function focusInspectorButton(): void {
  // The inspector is gone after the next render; its toolbar button is where the keyboard goes on.
  requestAnimationFrame(() => document.getElementById("inspector-toggle")?.focus());
}

/** Every shortcut action's effect on the workbench as it stands now. */
export function shortcutHandlers(workbench: Workbench): Record<string, () => void> {
  const state = workbench.getState();
  const conditions = workbench.conditions();
  const { focusedCue } = conditions;
  const inShell = (run: () => void) => () => workbench.inShell && run();
  return {
    play: () => (workbench.enginePlays() ? workbench.pause() : workbench.go()),
    launch: () => focusedCue && workbench.launch(focusedCue),
    pause: workbench.pause,
    stop: workbench.stop,
    fade: workbench.fade,
    previous: () => workbench.stepFocus(-1),
    next: () => workbench.stepFocus(1),
    seekBack: () => workbench.seekStep(-1),
    seekForward: () => workbench.seekStep(1),
    seekIn: () => workbench.seekToEdge("start"),
    seekOut: () => workbench.seekToEdge("end"),
    volumeUp: () => workbench.stepMasterVolume(5),
    volumeDown: () => workbench.stepMasterVolume(-5),
    mute: workbench.mute,
    importFiles: () => void workbench.pickFiles(),
    importFolder: () => void workbench.pickFolder(),
    loadShow: inShell(() => void workbench.openShowFile()),
    saveShow: inShell(() => void workbench.saveShowFile(false)),
    saveAs: inShell(() => void workbench.saveShowFile(true)),
    newGroup: () => workbench.openGroupDialog(null),
    selectAll: workbench.selectAll,
    clearSelection: workbench.clearSelection,
    delete: workbench.deleteSelection,
    rename: () => state.selection.length === 1 && workbench.openCueTextDialog(focusedCue, "name"),
    undo: workbench.undo,
    split: workbench.splitSelected,
    queueAdd: workbench.addToQueue,
    export: () => void workbench.exportAudio(false),
    markerIn: () => workbench.setMarkerAtCursor("start"),
    markerOut: () => workbench.setMarkerAtCursor("end"),
    resetRegion: workbench.resetRegion,
    loop: () => focusedCue && workbench.updateSelectedCue({ looped: !focusedCue.looped, followNext: false }),
    followNext: () => focusedCue && workbench.updateSelectedCue({ followNext: !focusedCue.followNext, looped: false }),
    viewSmall: () => workbench.switchView("small"),
    viewMedium: () => workbench.switchView("medium"),
    viewLarge: () => workbench.switchView("large"),
    viewList: () => workbench.switchView("list"),
    show: () => workbench.setPage("show"),
    edit: () => workbench.setPage("edit"),
    properties: () => {
      const open = inspectorShown(state);
      workbench.toggleInspector();
      if (open) focusInspectorButton();
    },
    settings: () => workbench.openSettings("appearance"),
    timecode: () => workbench.openSettings("timecode"),
    lock: workbench.toggleShowLock,
    clearPlayed: workbench.clearPlayed,
    refreshDevices: inShell(() => void workbench.refreshDevices()),
  };
}
