import { failureText } from "../native/failureText";
import type { ImportedAudio } from "../native/records";
import type { CardSize } from "../native/Settings";
import { namedForShow } from "../settings/settingsDraft";
import type { WorkbenchContext } from "../state/WorkbenchContext";
import type { WorkbenchState } from "../state/WorkbenchState";
import { buildShowDocument } from "./buildShowDocument";
import { nextCueKey, reserveCueKeys } from "../show/cueKeys";
import { placeOffline, rekeyPlaces, type OfflineCue } from "../show/offlinePlaces";
import { isRegionValid, sameRegion } from "../show/region";
import { allCuesFilter, showStorageKey, type Cue, type ShowDocument } from "../show/ShowDocument";
import { cutNameNotice, showNameFromFile } from "../show/showName";
import { showBackupKey, showFileKey, type ShowStorage } from "../show/ShowStorage";
import { validateShowDocument } from "../show/validateShowDocument";

const autosaveDelay = 350;

/** Members whose change schedules an autosave. */
function autosaveInputs(state: WorkbenchState): readonly unknown[] {
  return [
    state.cues,
    state.groups,
    state.ready,
    state.applied.playback.autosave,
    state.applied.ui.projectName,
    state.showName,
    state.cardView,
    state.exportQueue,
    state.exportFades,
  ];
}

/** Whether anything the stored show is built from changed since `before` was taken. */
function autosaveInputsChanged(before: readonly unknown[], state: WorkbenchState): boolean {
  return autosaveInputs(state).some((value, index) => value !== before[index]);
}

const pageFailure = (message: string) => failureText(new Error(message));

/** The most a show file may hold; the shell reads and writes no larger one. */
const showFileLimit = 4 * 1024 * 1024;

/** A show file's text: indented for reading, or compact when the indent alone would take it past what a
 *  show file may hold (a large show that opened must save back). */
function showFileText(document: ShowDocument): string {
  const indented = JSON.stringify(document, null, 2);
  const fits = indented.length * 3 <= showFileLimit || new TextEncoder().encode(indented).length <= showFileLimit;
  return fits ? indented : JSON.stringify(document);
}

/** A write the web view refused because the page's storage is full. */
function storageFull(failure: unknown): boolean {
  return failure instanceof DOMException && (failure.name === "QuotaExceededError" || failure.code === 22);
}

/** Autosave, the path key, saving and opening show files. */
export function createShowPersistence(
  context: WorkbenchContext,
  storage: ShowStorage,
  switchView: (view: CardSize) => void,
) {
  const { api, inShell, getState, update, conditions, runSerial, showFailure } = context;
  let backupTaken = false;
  let pending: ReturnType<typeof setTimeout> | null = null;

  const armed = (state: WorkbenchState) =>
    state.ready && inShell && state.applied.playback.autosave && state.changed;

  /**
   * Writes the show's text to the main key. Two copies of a large show can pass what the web view stores for a
   * page: then the backup of an earlier state gives way, since the show as it is now matters more.
   */
  function storeShow(text: string): void {
    try {
      storage.setItem(showStorageKey, text);
    } catch (failure) {
      if (!storageFull(failure) || storage.getItem(showBackupKey) === null) throw failure;
      storage.removeItem(showBackupKey);
      storage.setItem(showStorageKey, text);
    }
  }

  /** Writes a backup copy, which gives way when the page's storage has no room for it. */
  function storeBackup(text: string): void {
    try {
      storage.setItem(showBackupKey, text);
    } catch (failure) {
      if (!storageFull(failure)) throw failure;
    }
  }

  function cancelAutosave(): void {
    if (pending !== null) clearTimeout(pending);
    pending = null;
  }

  function autosave(): void {
    pending = null;
    const state = getState();
    if (!armed(state)) return;
    const built = buildShowDocument(state);
    if (!built.ok) {
      update(() => ({ errorText: `自动保存失败：${pageFailure(built.message)}` }));
      return;
    }
    try {
      if (!backupTaken) {
        const stored = storage.getItem(showStorageKey);
        // Without room for a second copy, the show as it is now is stored all the same.
        if (stored !== null && validateShowDocument(stored)) storeBackup(stored);
        backupTaken = true;
      }
      storeShow(JSON.stringify(built.value));
    } catch (failure) {
      update(() => ({ errorText: `自动保存失败：${failureText(failure)}` }));
    }
  }

  /** Runs a pending autosave now: the page is going away before its delay would have passed. */
  function flushAutosave(): void {
    if (pending === null) return;
    cancelAutosave();
    autosave();
  }

  function writePathKey(path: string | null): void {
    try {
      if (path === null) storage.removeItem(showFileKey);
      else storage.setItem(showFileKey, path);
    } catch (failure) {
      showFailure(failure);
    }
  }

  /** Runs after every state change: schedules the autosave and keeps the path key. */
  function observe(previous: WorkbenchState, next: WorkbenchState): void {
    if (inShell && next.ready && (!previous.ready || previous.showPath !== next.showPath)) writePathKey(next.showPath);
    if (!autosaveInputsChanged(autosaveInputs(previous), next)) return;
    cancelAutosave();
    if (armed(next)) pending = setTimeout(autosave, autosaveDelay);
  }

  async function saveShowFile(saveAs: boolean): Promise<void> {
    const state = getState();
    if (!inShell || !state.ready || state.longOperation || state.saving) return;
    update(() => ({ saving: true }));
    try {
      const inputs = autosaveInputs(getState());
      const built = buildShowDocument(getState());
      if (!built.ok) throw new Error(built.message);
      const text = showFileText(built.value);
      const path = await api.saveShow(text, saveAs ? null : getState().showPath);
      if (path === null) return;
      update(() => ({ showPath: path }));
      storeShow(text);
      // Saving does not hold edits back: one made while the file was written is newer than the text saved,
      // and the autosave may already have stored it. It is stored again now, so the stored show does not
      // step back to the saved text.
      if (autosaveInputsChanged(inputs, getState())) {
        cancelAutosave();
        autosave();
      }
      update(() => ({ noticeText: `工程已保存：${path}。工程引用原始素材，请保留素材路径。` }));
    } catch (failure) {
      showFailure(failure);
    } finally {
      update(() => ({ saving: false }));
    }
  }

  /** Imports the sources of stored cues again; a source that is missing or changed leaves the cue offline. */
  async function reimport(stored: readonly Cue[]): Promise<{ cues: Cue[]; offline: OfflineCue[] }> {
    const cues: Cue[] = [];
    const offline: Cue[] = [];
    const imported = new Map<string, ImportedAudio>();
    for (const cue of stored) {
      const path = cue.asset.path;
      if (typeof path !== "string" || path === "") {
        offline.push(cue);
        continue;
      }
      let record = imported.get(path);
      if (!record) {
        try {
          record = await api.import(path);
          imported.set(path, record);
        } catch {
          offline.push(cue);
          continue;
        }
      }
      const fits =
        isRegionValid(cue.region, record.frames) &&
        record.sampleRate === cue.asset.sampleRate &&
        record.channels === cue.asset.channels;
      if (fits) cues.push({ ...cue, asset: record });
      else offline.push(cue);
    }
    return { cues, offline: placeOffline(stored, offline) };
  }

  /**
   * The engine keeps the clip it holds through an open, under its key. A cue of the opened show under that key
   * with another source (a file rendered anew since), region or end action is another clip: it gets a key of
   * its own, so GO launches it rather than resuming the clip of the show before.
   */
  function keyApartFromHeldClip(cues: Cue[], queue: number[], held: Cue | undefined, heldKey: number | null) {
    const at = heldKey === null ? -1 : cues.findIndex((cue) => cue.key === heldKey);
    if (at < 0) return { cues, queue, rekeyed: null };
    const opened = cues[at]!;
    const same =
      held !== undefined &&
      held.asset.id === opened.asset.id &&
      sameRegion(held.region, opened.region) &&
      held.looped === opened.looped &&
      held.followNext === opened.followNext;
    if (same) return { cues, queue, rekeyed: null };
    const key = nextCueKey();
    return {
      cues: cues.map((cue, index) => (index === at ? { ...cue, key } : cue)),
      queue: queue.map((entry) => (entry === heldKey ? key : entry)),
      rekeyed: { from: heldKey!, to: key },
    };
  }

  async function openShowFile(): Promise<void> {
    const state = getState();
    if (!inShell || !state.ready || conditions().editingBlocked || state.saving) return;
    update(() => ({ saving: true }));
    try {
      const opened = await api.openShow();
      if (opened === null) return;
      const document = validateShowDocument(opened.data);
      if (!document) throw new Error("工程数据无效，当前工程保持不变");
      update(() => ({ longOperation: true }));
      const { cues: reimported, offline: placed } = await reimport(document.cues);
      const heldKey = conditions().audioStatus?.cueId ?? null;
      const held = getState().cues.find((cue) => cue.key === heldKey);
      if (!conditions().engineUnavailable) await runSerial(() => api.transport("stop"));
      const replaced = buildShowDocument(getState());
      if (!replaced.ok) throw new Error(replaced.message);
      storeBackup(JSON.stringify(replaced.value));
      backupTaken = true;
      storeShow(opened.data);
      reserveCueKeys([...reimported, ...placed].map((cue) => cue.key));
      const { cues, queue, rekeyed } = keyApartFromHeldClip(reimported, document.queue ?? [], held, heldKey);
      const offline = rekeyed ? rekeyPlaces(placed, rekeyed.from, rekeyed.to) : placed;
      const fromFile = showNameFromFile(opened.path);
      const showName = document.name ?? fromFile.name;
      update((current) => ({
        cues,
        offline,
        cueClipboard: [],
        undoStack: [],
        changed: true,
        groups: document.groups,
        showPath: opened.path,
        showName,
        // A draft taken before (the settings page entered during the open) names the show it replaces.
        draft: namedForShow(current.draft, showName),
        groupFilter: allCuesFilter,
        focusedKey: cues[0]?.key ?? null,
        selection: cues[0] ? [cues[0].key] : [],
        exportQueue: queue,
        exportFades: document.exportFades ?? false,
        playedKeys: new Set(),
      }));
      if (document.view !== undefined) switchView(document.view);
      const missing = offline.length > 0 ? `，${offline.length} 条缺失或改变的素材已保留引用` : "";
      const cut = document.name === undefined && fromFile.cut ? cutNameNotice : "";
      update(() => ({ noticeText: `已打开工程：${cues.length} 条素材${missing}${cut}` }));
    } catch (failure) {
      showFailure(failure);
    } finally {
      update(() => ({ longOperation: false, saving: false }));
    }
  }

  /**
   * Stores the show before an update install: the stored text becomes the backup unchecked, the built
   * document the stored show and, with a show path, the file. Returns the text for the install's snapshot,
   * or null after showing why the install must not go on.
   */
  async function saveBeforeInstall(): Promise<string | null> {
    try {
      const built = buildShowDocument(getState());
      if (!built.ok) throw new Error(built.message);
      const text = JSON.stringify(built.value);
      const stored = storage.getItem(showStorageKey);
      if (stored !== null) storeBackup(stored);
      storeShow(text);
      const path = getState().showPath;
      if (path !== null) await api.saveShow(text, path);
      return text;
    } catch (failure) {
      update(() => ({ errorText: `升级前保存失败，未退出软件：${failureText(failure)}` }));
      return null;
    }
  }

  return { observe, saveShowFile, openShowFile, saveBeforeInstall, cancelAutosave, flushAutosave };
}
