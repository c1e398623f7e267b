import type { NativeClient } from "../native/nativeClient";
import { createSerialChain } from "../native/runSerial";
import type { ShowStorage } from "../show/ShowStorage";
import { deriveConditions } from "../state/conditions";
import { createMessageLines } from "../state/messageLines";
import type { Workbench } from "../state/Workbench";
import type { WorkbenchContext } from "../state/WorkbenchContext";
import { createWorkbenchStore } from "../state/workbenchStore";
import { keepForTheRun, type RunStorage } from "../startup/keptForTheRun";
import { createStartup } from "../startup/startWorkbench";
import { followNextRule } from "../transport/followNext";
import { createLaunchMemory } from "../transport/launchMemory";
import { createLaunching } from "../transport/launching";
import { createUndo } from "../undo/undo";
import { createCardOperations } from "../cards/cardOperations";
import { createFocusOperations } from "../cards/focusOperations";
import { createCueEditing } from "../editing/cueEditing";
import { createCueOrder } from "../editing/cueOrder";
import { createRegionEditing } from "../editing/setSelectedRegion";
import { createUpdateSelectedCue } from "../editing/updateSelectedCue";
import { createShowPersistence } from "../persistence/showPersistence";
import { createImportFlow } from "../import/importFlow";
import { createExportFlow } from "../export/exportFlow";
import { createSettingsOperations } from "../settings/settingsOperations";
import { createUpdaterClient, type UpdaterClient } from "../update/updaterClient";
import { createUpdateOperations } from "../update/updateOperations";
import { createControllerDispatch } from "../controllers/controllerDispatch";
import { createMediaCoupling } from "../controllers/mediaCoupling";
import { createShortcutOperations } from "../shortcuts/shortcutOperations";
import { createLayoutOperations } from "../layout/layoutOperations";

export interface WorkbenchDependencies {
  client: NativeClient;
  storage: ShowStorage;
  /**
   * Where the run's played marks, show lock and master level are kept for a page loaded again; none outside a
   * window.
   */
  session?: RunStorage | null;
}

/** The workbench with the updater's side, which only the root component draws. */
export interface AssembledWorkbench extends Workbench {
  /** The page's side of the updater; enabled once the start-up has finished. */
  updater: UpdaterClient;
}

/** Puts the workbench together: the state at the bottom, then each feature's operations over it. */
export function createWorkbench({ client, storage, session = null }: WorkbenchDependencies): AssembledWorkbench {
  const { api, inShell } = client;
  const launches = createLaunchMemory();
  const store = createWorkbenchStore([
    followNextRule(inShell, (cue, ended) => followOn(cue, ended), () => launches.playAsked()),
  ]);
  const { getState, update } = store;
  const messages = createMessageLines(update);
  const runSerial = createSerialChain((text) => update(() => ({ errorText: text })));
  // Right after GO the status may still show the engine at rest: no edit may take the cue it is starting.
  const conditions = () => {
    const derived = deriveConditions(getState(), inShell);
    return launches.playAsked() && !derived.editingBlocked ? { ...derived, editingBlocked: true } : derived;
  };
  const context: WorkbenchContext = {
    api,
    inShell,
    getState,
    update,
    conditions,
    runSerial,
    showFailure: messages.showFailure,
    launch: (cue) => transport.launch(cue),
  };

  // Launching and transport; the other groups start a cue through the context.
  const { engineHolds, followOn, ...transport } = createLaunching(context, launches);

  // The show and its edits.
  const { pushUndo, commitCues, undo } = createUndo(context);
  const cards = createCardOperations(context, commitCues);
  const focus = createFocusOperations(context);
  const editing = createCueEditing(context, commitCues, pushUndo);
  const cueOrder = createCueOrder(context, commitCues);
  const updateSelectedCue = createUpdateSelectedCue(context, commitCues, transport.relaunchPaused, engineHolds);
  const regions = createRegionEditing(context, updateSelectedCue);
  const persistence = createShowPersistence(context, storage, cards.switchView);

  // What starts with the workbench, and the features it hands native events to.
  const media = createMediaCoupling(context);
  const updater = createUpdaterClient(client);
  const startup = createStartup(context, {
    client,
    storage,
    session,
    askStatus: launches.askStatus(() => api.status()),
    setUpdaterEnabled: (enabled) => updater.setEnabled(enabled),
    startMediaControls: () => media.start(),
    onNativeDrop: (payload) => imports.onDropEvent(payload),
    onControllerKey: (chord) => controllers.dispatchControllerChord(chord, "system", false),
    cancelAutosave: () => persistence.cancelAutosave(),
  });
  const imports = createImportFlow(context, pushUndo, startup.startedUp);
  const exports = createExportFlow(context, pushUndo);
  const controllers = createControllerDispatch(context, transport);

  // Settings, updates, the keyboard and the screens.
  const settings = createSettingsOperations(context);
  const updates = createUpdateOperations(context, updater, persistence.saveBeforeInstall);
  const shortcuts = createShortcutOperations(context);
  const layout = createLayoutOperations(context);

  store.observe(persistence.observe);
  store.observe(keepForTheRun(session));
  store.observe(media.observe);

  return {
    inShell,
    getState,
    getShownState: store.getShownState,
    conditions,
    subscribe: store.subscribe,
    runSerial,
    ...messages,
    start: startup.start,
    ...transport,
    ...cards,
    ...focus,
    ...editing,
    ...cueOrder,
    updateSelectedCue,
    ...regions,
    commitCues,
    undo,
    saveShowFile: persistence.saveShowFile,
    openShowFile: persistence.openShowFile,
    flushAutosave: persistence.flushAutosave,
    saveBeforeInstall: persistence.saveBeforeInstall,
    ...imports,
    ...exports,
    ...settings,
    updater,
    ...updates,
    ...controllers,
    ...shortcuts,
    ...layout,
  };
}
