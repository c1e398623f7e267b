import type { NativeClient } from "../native/nativeClient";
import type { WorkspaceStatus } from "../native/records";
import { namedForShow } from "../settings/settingsDraft";
import { subscribeNative } from "../native/subscribeNative";
import { reserveCueKeys } from "../show/cueKeys";
import type { ShowStorage } from "../show/ShowStorage";
import type { WorkbenchContext } from "../state/WorkbenchContext";
import { bootWorkspace, type StartupRecord } from "./bootWorkspace";
import { readKeptForTheRun, type RunStorage } from "./keptForTheRun";
import { startStatusPoll } from "./statusPoll";

/** What starts and ends with the workbench besides the start-up itself. */
export interface StartupParts {
  client: NativeClient;
  storage: ShowStorage;
  session: RunStorage | null;
  /** One status request of the poll. */
  askStatus(): Promise<WorkspaceStatus>;
  /** The updater's side: enabled once the stored show is taken over, disabled when the workbench ends. */
  setUpdaterEnabled(enabled: boolean): void;
  startMediaControls(): void;
  onNativeDrop(payload: unknown): void;
  onControllerKey(chord: string): void;
  cancelAutosave(): void;
}

/**
 * The start-up: the inventory, the start-up record taken over, the status poll and the native events.
 * `startedUp` settles once the stored show has been restored (or failed to); outside the shell at once.
 */
export function createStartup(context: WorkbenchContext, parts: StartupParts) {
  const { inShell, update, showFailure } = context;
  const { client, storage } = parts;
  const { api } = client;
  let markStartedUp!: () => void;
  const startedUp = new Promise<void>((resolve) => {
    markStartedUp = resolve;
  });
  if (!inShell) markStartedUp();

  function takeOver(record: StartupRecord): void {
    reserveCueKeys([...record.cues, ...record.offline].map((cue) => cue.key));
    // The engine already holds a cue only when the page was loaded again under a running engine (its process
    // ended); that cue stays in focus then, so GO goes on with it rather than starting the first one.
    const held = record.status?.audio?.cueId ?? 0;
    const kept = held !== 0 ? record.cues.find((cue) => cue.key === held) : undefined;
    const run = readKeptForTheRun(parts.session);
    const restored = new Set(record.cues.map((cue) => cue.key));
    update(() => ({
      applied: record.settings,
      draft: namedForShow(record.settings, record.name),
      masterVolume: run.volume ?? Math.round(record.settings.playback.volume * 100),
      ...(run.remembered !== null ? { rememberedVolume: run.remembered } : {}),
      cardView: record.view ?? record.settings.ui.cardSize,
      showName: record.name,
      showPath: record.projectPath,
      exportQueue: record.queue,
      exportFades: record.exportFades,
      status: record.status,
      cues: record.cues,
      offline: record.offline,
      groups: record.groups,
      focusedKey: kept?.key ?? record.cues[0]?.key ?? null,
      playedKeys: new Set(run.played.filter((key) => restored.has(key))),
      showLock: run.locked,
      undoStack: [],
      changed: false,
      longOperation: false,
      ready: true,
      ...(record.warnings.length > 0 ? { errorText: record.warnings.join("；") } : {}),
    }));
    parts.setUpdaterEnabled(true);
  }

  function start(): () => void {
    if (!inShell) {
      update(() => ({ ready: true }));
      return () => undefined;
    }
    let ended = false;
    let stopPoll: (() => void) | null = null;
    // Restoring the stored show is a long operation: anything the operator changed meanwhile would be
    // replaced by the take-over, so edits and applies are refused until then (imports wait for it).
    update(() => ({ longOperation: true }));
    parts.startMediaControls();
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
          parts.askStatus,
          (status) => update(() => ({ status })),
          showFailure,
        );
      },
      (failure: unknown) => {
        markStartedUp();
        if (ended) return;
        update(() => ({ longOperation: false }));
        showFailure(failure);
      },
    );
    const stopDrops = subscribeNative(client, "lumetra-native-drop", parts.onNativeDrop, showFailure);
    const stopControllerKeys = subscribeNative(
      client,
      "vqk-controller-key",
      (payload) => typeof payload === "string" && parts.onControllerKey(payload),
      showFailure,
    );
    return () => {
      ended = true;
      parts.setUpdaterEnabled(false);
      stopPoll?.();
      stopDrops();
      stopControllerKeys();
      parts.cancelAutosave();
    };
  }

  return { startedUp, start };
}
