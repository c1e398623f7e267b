import { failureText } from "../native/failureText";
import type { NativeClient } from "../native/nativeClient";
import { createSerialChain, type RunSerial } from "../native/runSerial";
import { checkSettings } from "../settings/checkSettings";
import { copySettings, type Settings } from "../native/Settings";
import { reserveCueKeys } from "../show/cueKeys";
import type { Cue } from "../show/ShowDocument";
import { nextInGroup } from "../show/showEdits";
import { bootWorkspace, type StartupRecord } from "../startup/bootWorkspace";
import { createCueEditing } from "../editing/cueEditing";
import { createShowPersistence } from "../persistence/showPersistence";
import type { ShowStorage } from "../show/ShowStorage";
import { deriveConditions, type WorkbenchConditions } from "../state/conditions";
import { nextShownState } from "../state/shownState";
import { startStatusPoll } from "../startup/statusPoll";
import { initialWorkbenchState, type WorkbenchPage, type WorkbenchState } from "../state/WorkbenchState";
import { createCardOperations } from "../cards/cardOperations";
import { createImportFlow } from "../import/importFlow";
import { createExportFlow } from "../export/exportFlow";
import { subscribeNative } from "../native/subscribeNative";
import { createUndo } from "../undo/undo";
import { createUpdateSelectedCue, type CuePatch } from "../editing/updateSelectedCue";
import { createRegionEditing } from "../editing/setSelectedRegion";
import type { WorkbenchContext } from "../state/WorkbenchContext";
import { keepSelectionConsistent, markPlayed } from "../state/workbenchRules";
import { createInstallConfirmation } from "../update/confirmUpdateInstall";
import { createUpdaterClient, type UpdaterClient } from "../update/updaterClient";
import { createControllerDispatch } from "../controllers/controllerDispatch";
import { createMediaCoupling } from "../controllers/mediaCoupling";
import { createShortcutOperations } from "../shortcuts/shortcutOperations";

export interface WorkbenchDependencies {
  client: NativeClient;
  storage: ShowStorage;
}

/** The workbench: its state, the start-up, the status poll and the operations of every screen. */
export interface Workbench
  extends ReturnType<typeof createCardOperations>,
    ReturnType<typeof createImportFlow>,
    ReturnType<typeof createExportFlow>,
    ReturnType<typeof createCueEditing>,
    ReturnType<typeof createRegionEditing>,
    ReturnType<typeof createShortcutOperations>,
    ReturnType<typeof createControllerDispatch> {
  /** Saves the show to its file, or through the save dialog when saving as or without a file. */
  saveShowFile(saveAs: boolean): Promise<void>;
  /** Stores the show for an update install; the snapshot text, or null when the install must not go on. */
  saveBeforeInstall(): Promise<string | null>;
  /** The page's side of the updater; enabled once the start-up has finished. */
  updater: UpdaterClient;
  /** The update panel's install operation: refusals, the show stored, then the install request. */
  confirmUpdateInstall(): Promise<void>;
  /** The banner's way to the release notes: the updates tab, with the settings draft left as it is. */
  showUpdateNotes(): void;
  /** Opens a show file through the open dialog. */
  openShowFile(): Promise<void>;
  inShell: boolean;
  getState(): WorkbenchState;
  /** The state the screens are drawn from: it changes with every state change except live status fields. */
  getShownState(): WorkbenchState;
  conditions(): WorkbenchConditions;
  subscribe(listener: () => void): () => void;
  /** Starts the workbench once it is shown; returns the function that ends it. */
  start(): () => void;
  runSerial: RunSerial;
  showFailure(failure: unknown): void;
  showNotice(text: string): void;
  closeError(): void;
  closeNotice(): void;
  launch(cue: Cue): void;
  go(): void;
  pause(): void;
  stop(): void;
  fade(): void;
  seek(frame: number): void;
  /** Seeks a tenth of a second of the focused cue's source back (-1) or forward (+1) from the cursor. */
  seekStep(direction: -1 | 1): void;
  /** Seeks to the focused cue's IN ("start") or OUT ("end"). */
  seekToEdge(edge: "start" | "end"): void;
  /** Loads an edited loaded cue (new key, region or flags) paused at the cursor, clamped into its region. */
  relaunchPaused(edited: Cue, cursorFrame: number): void;
  scrubStart(): void;
  setMasterVolume(percent: number): void;
  stepMasterVolume(step: number): void;
  mute(): void;
  toggleShowLock(): void;
  /** Opens the settings page on the tab ("appearance" when none is named) with a fresh draft. */
  openSettings(tab?: string): void;
  leaveSettings(): void;
  applyDraft(): Promise<void>;
  /** Takes a whole new settings draft from the settings page. */
  replaceDraft(draft: Settings): void;
  /** Lists the devices anew; the old lists stay when that fails. */
  refreshDevices(): Promise<void>;
  commitCues(cues: Cue[]): void;
  undo(): void;
  updateSelectedCue(patch: CuePatch, forced?: boolean): boolean;
  setPage(page: WorkbenchPage): void;
  setGroupFilter(filter: string): void;
  setSearch(text: string): void;
  openInspector(): void;
  closeInspector(): void;
  toggleInspector(): void;
  /** Swaps the focused cue with its neighbour in the cue list. */
  moveFocusedCue(step: -1 | 1): void;
  /** Removes the focused cue from the cue list and the export queue. */
  removeFocusedCue(): void;
  stepFocus(step: -1 | 1): void;
}

export function createWorkbench({ client, storage }: WorkbenchDependencies): Workbench {
  const { api, inShell } = client;
  let state = initialWorkbenchState();
  let shown = state;
  const listeners = new Set<() => void>();

  const getState = () => state;
  const conditions = () => deriveConditions(state, inShell);

  function update(change: (current: WorkbenchState) => Partial<WorkbenchState>): void {
    const previous = state;
    state = { ...state, ...change(state) };
    state = { ...state, ...keepSelectionConsistent(previous, state) };
    if (state.status !== previous.status) state = { ...state, ...markPlayed(state) };
    if (state.status !== previous.status || state.cues !== previous.cues || chaseOf(state) !== chaseOf(previous)) {
      followNextRule();
    }
    shown = nextShownState(shown, state);
    for (const listener of listeners) listener();
    persistence?.observe(previous, state);
    media?.observe();
  }

  let persistence: ReturnType<typeof createShowPersistence> | null = null;
  let media: ReturnType<typeof createMediaCoupling> | null = null;
  let seekCount = 0;
  const showFailure = (failure: unknown) => update(() => ({ errorText: failureText(failure) }));
  const updater = createUpdaterClient(client);
  const runSerial = createSerialChain((text) => update(() => ({ errorText: text })));
  // Settles once the start-up has restored the stored show (or failed to); outside the shell at once.
  let markStartedUp!: () => void;
  const startedUp = new Promise<void>((resolve) => {
    markStartedUp = resolve;
  });
  if (!inShell) markStartedUp();

  function takeOver(record: StartupRecord): void {
    reserveCueKeys([...record.cues, ...record.offline].map((cue) => cue.key));
    update(() => ({
      applied: record.settings,
      draft: copySettings(record.settings),
      masterVolume: Math.round(record.settings.playback.volume * 100),
      cardView: record.view ?? record.settings.ui.cardSize,
      showName: record.name,
      showPath: record.projectPath,
      exportQueue: record.queue,
      exportFades: record.exportFades,
      status: record.status,
      cues: record.cues,
      offline: record.offline,
      groups: record.groups,
      focusedKey: record.cues[0]?.key ?? null,
      ready: true,
      ...(record.warnings.length > 0 ? { errorText: record.warnings.join("；") } : {}),
    }));
    updater.setEnabled(true);
  }

  function start(): () => void {
    if (!inShell) {
      update(() => ({ ready: true }));
      return () => undefined;
    }
    let ended = false;
    let stopPoll: (() => void) | null = null;
    media!.start();
    api.inventory().then(
      (inventory) => !ended && update(() => ({ inventory })),
      (failure: unknown) => !ended && showFailure(failure),
    );
    bootWorkspace(api, storage).then(
      (record) => {
        if (ended) return;
        takeOver(record);
        markStartedUp();
        stopPoll = startStatusPoll(
          () => api.status(),
          (status) => update(() => ({ status })),
          showFailure,
        );
      },
      (failure: unknown) => {
        markStartedUp();
        if (!ended) showFailure(failure);
      },
    );
    const stopDrops = subscribeNative(client, "lumetra-native-drop", imports.onDropEvent, showFailure);
    const stopControllerKeys = subscribeNative(
      client,
      "vqk-controller-key",
      (payload) => typeof payload === "string" && controllers.dispatchControllerChord(payload, "system", false),
      showFailure,
    );
    return () => {
      ended = true;
      updater.setEnabled(false);
      stopPoll?.();
      stopDrops();
      stopControllerKeys();
      persistence?.cancelAutosave();
    };
  }

  // Launching and transport.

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
    const { masterVolume, rememberedVolume } = state;
    if (masterVolume > 0) {
      update(() => ({ rememberedVolume: masterVolume }));
      setMasterVolume(0);
    } else {
      setMasterVolume(rememberedVolume);
    }
  }

  // Follow-next: a cue set to go on starts its successor once, when it has played to its end.

  function chaseOf(current: WorkbenchState): string {
    return current.applied.timecode.chase;
  }

  function followNextRule(): void {
    const { audioStatus, loadedCue } = conditions();
    if (!audioStatus || !loadedCue) return;
    const memory = { ...state.followNext, lastKey: loadedCue.key, lastPlaying: audioStatus.playing };
    if (audioStatus.playing) {
      memory.firedKey = null;
      if (memory.seekHold?.settled) memory.seekHold = null;
      state = { ...state, followNext: memory };
      return;
    }
    const due =
      audioStatus.frame >= loadedCue.region.end &&
      loadedCue.followNext === true &&
      memory.firedKey !== loadedCue.key &&
      memory.seekHold?.key !== loadedCue.key &&
      !audioStatus.fault &&
      state.applied.timecode.chase === "off";
    if (!due) {
      state = { ...state, followNext: memory };
      return;
    }
    memory.firedKey = loadedCue.key;
    state = { ...state, followNext: memory };
    const next = nextInGroup(state.cues, loadedCue);
    if (next) queueMicrotask(() => launch(next));
  }

  // Settings.

  function openSettings(tab = "appearance"): void {
    // The draft is always refilled here, whichever way the page is entered, so an apply can never
    // write a name or values left over from an earlier visit onto the show now loaded.
    update((current) => {
      const draft = copySettings(current.applied);
      if (current.showName !== null) draft.ui.projectName = current.showName;
      return { page: "settings", draft, settingsTab: tab };
    });
  }

  async function applyDraft(): Promise<void> {
    if (!inShell || state.longOperation || checkSettings(state.draft) !== null || conditions().audioStatus?.playing) {
      return;
    }
    update(() => ({ longOperation: true }));
    try {
      const applied = await api.apply(state.draft);
      update(() => ({
        applied,
        cardView: applied.ui.cardSize,
        showName: applied.ui.projectName,
        draft: copySettings(applied),
        masterVolume: Math.round(applied.playback.volume * 100),
      }));
      const status = await api.status();
      update(() => ({
        status,
        noticeText: "设置已保存并应用。输出处于待机状态，按 GO 开始播放。",
        errorText: "",
      }));
    } catch (failure) {
      showFailure(failure);
    } finally {
      update(() => ({ longOperation: false }));
    }
  }

  async function refreshDevices(): Promise<void> {
    if (!inShell) return;
    try {
      const inventory = await api.inventory();
      update(() => ({ inventory, noticeText: "设备列表已更新" }));
    } catch (failure) {
      showFailure(failure);
    }
  }

  const context: WorkbenchContext = { api, inShell, getState, update, conditions, runSerial, showFailure, launch };
  const { pushUndo, commitCues, undo } = createUndo(context);
  const cards = createCardOperations(context, commitCues);
  const editing = createCueEditing(context, commitCues, pushUndo);
  persistence = createShowPersistence(context, storage, cards.switchView);
  const imports = createImportFlow(context, pushUndo, startedUp);
  const exports = createExportFlow(context, pushUndo);
  const updateSelectedCue = createUpdateSelectedCue(context, commitCues, relaunchPaused);
  const regions = createRegionEditing(context, updateSelectedCue);
  const keyboardOperations = createShortcutOperations(context);
  media = createMediaCoupling(context);

  function setPage(page: WorkbenchPage): void {
    update(() => ({ page, ...(page === "edit" ? { inspectorClosedInEdit: false } : {}) }));
  }

  function closeInspector(): void {
    update(() => ({ inspectorOpened: false, inspectorClosedInEdit: true }));
  }

  function inspectorShown(current: WorkbenchState): boolean {
    return current.inspectorOpened || (current.page === "edit" && !current.inspectorClosedInEdit);
  }

  function moveFocusedCue(step: -1 | 1): void {
    const { focusedCue, editingBlocked } = conditions();
    if (!focusedCue || editingBlocked) return;
    const index = state.cues.findIndex((cue) => cue.key === focusedCue.key);
    const other = index + step;
    if (other < 0 || other >= state.cues.length) return;
    const cues = [...state.cues];
    [cues[index], cues[other]] = [cues[other]!, cues[index]!];
    commitCues(cues);
  }

  function removeFocusedCue(): void {
    const { focusedCue, editingBlocked } = conditions();
    if (!focusedCue || editingBlocked) return;
    commitCues(state.cues.filter((cue) => cue.key !== focusedCue.key));
    update((current) => ({ exportQueue: current.exportQueue.filter((key) => key !== focusedCue.key), focusedKey: null }));
  }

  // The step runs over the whole cue list, whatever the filter shows.
  function stepFocus(step: -1 | 1): void {
    const { cues, focusedKey } = state;
    if (cues.length === 0) return;
    const at = focusedKey === null ? -1 : cues.findIndex((cue) => cue.key === focusedKey);
    const cue = cues[Math.min(cues.length - 1, Math.max(0, at + step))]!;
    update(() => ({ focusedKey: cue.key, keptCursor: cue.region.start }));
  }

  const transport = {
    go,
    pause: () => transportWhenAvailable("pause"),
    stop: () => transportWhenAvailable("stop"),
    fade: () => transportWhenAvailable("fade", state.applied.playback.fadeSeconds),
    stepMasterVolume: (step: number) => setMasterVolume(state.masterVolume + step),
    mute,
  };
  const controllers = createControllerDispatch(context, transport);

  return {
    ...cards,
    ...imports,
    ...exports,
    ...editing,
    ...regions,
    ...keyboardOperations,
    ...controllers,
    saveShowFile: (saveAs) => persistence!.saveShowFile(saveAs),
    openShowFile: () => persistence!.openShowFile(),
    saveBeforeInstall: () => persistence!.saveBeforeInstall(),
    updater,
    confirmUpdateInstall: createInstallConfirmation({ getState, update }, updater, () => persistence!.saveBeforeInstall()),
    showUpdateNotes: () => update(() => ({ page: "settings", settingsTab: "updates" })),
    inShell,
    commitCues,
    undo,
    updateSelectedCue,
    setPage,
    setGroupFilter: (filter) => update(() => ({ groupFilter: filter })),
    setSearch: (text) => update(() => ({ search: text })),
    openInspector: () => update(() => ({ inspectorOpened: true })),
    closeInspector,
    toggleInspector: () => (inspectorShown(state) ? closeInspector() : update(() => ({ inspectorOpened: true }))),
    moveFocusedCue,
    removeFocusedCue,
    stepFocus,
    getState,
    getShownState: () => shown,
    conditions,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    start,
    runSerial,
    showFailure,
    showNotice: (text) => update(() => ({ noticeText: text })),
    closeError: () => update(() => ({ errorText: "" })),
    closeNotice: () => update(() => ({ noticeText: "" })),
    launch,
    ...transport,
    seek,
    seekStep,
    seekToEdge,
    relaunchPaused,
    scrubStart,
    setMasterVolume,
    toggleShowLock: () => update((current) => ({ showLock: !current.showLock })),
    openSettings,
    leaveSettings: () => update(() => ({ page: "show" })),
    applyDraft,
    replaceDraft: (draft) => update(() => ({ draft })),
    refreshDevices,
  };
}
