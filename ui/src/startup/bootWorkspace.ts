import { failureText } from "../native/failureText";
import type { NativeApi } from "../native/nativeClient";
import type { ImportedAudio, WorkspaceStatus } from "../native/records";
import { copySettings, defaultSettings, type CardSize, type Settings } from "../native/Settings";
import { placeOffline, type OfflineCue } from "../show/offlinePlaces";
import { isRegionValid } from "../show/region";
import { defaultGroups, showStorageKey, type Cue } from "../show/ShowDocument";
import { validateShowDocument } from "../show/validateShowDocument";

/** What start-up hands the workbench. */
export interface StartupRecord {
  settings: Settings;
  status: WorkspaceStatus | null;
  cues: Cue[];
  offline: OfflineCue[];
  groups: string[];
  name: string | null;
  view: CardSize | null;
  projectPath: string | null;
  queue: number[];
  exportFades: boolean;
  warnings: string[];
}

/** The part of the web view's local storage that start-up reads. */
export interface StoredShowSource {
  getItem(key: string): string | null;
}

type Settled<T> = { ok: true; value: T } | { ok: false; failure: unknown };

function settle<T>(promise: Promise<T>): Promise<Settled<T>> {
  return promise.then(
    (value) => ({ ok: true as const, value }),
    (failure: unknown) => ({ ok: false as const, failure }),
  );
}

const sourceChanged = new Error("源文件长度或采样率改变");

async function restoreCues(api: NativeApi, stored: readonly Cue[], warnings: string[]) {
  const cues: Cue[] = [];
  const offline: Cue[] = [];
  const imported = new Map<string, ImportedAudio>();
  for (const cue of stored) {
    const path = cue.asset.path;
    if (typeof path !== "string") continue;
    try {
      let record = imported.get(path);
      if (!record) {
        record = await api.import(path);
        imported.set(path, record);
      }
      const fits =
        isRegionValid(cue.region, record.frames) &&
        record.sampleRate === cue.asset.sampleRate &&
        record.channels === cue.asset.channels;
      if (!fits) throw sourceChanged;
      cues.push({ ...cue, asset: record });
    } catch (failure) {
      offline.push(cue);
      warnings.push(`${cue.name}：${failureText(failure)}`);
    }
  }
  const kept = stored.filter((cue) => typeof cue.asset.path === "string");
  return { cues, offline: placeOffline(kept, offline) };
}

/** Loads settings, opens the output, reads the status and restores the stored show. */
export async function runBootWorkspace(api: NativeApi, storage: StoredShowSource): Promise<StartupRecord> {
  const [loaded, opened] = await Promise.all([
    settle(api.settings()),
    settle(api.output().then(() => api.status())),
  ]);
  const warnings: string[] = [];
  if (!loaded.ok) warnings.push(failureText(loaded.failure));
  if (!opened.ok) warnings.push(failureText(opened.failure));
  const settings = loaded.ok ? loaded.value : copySettings(defaultSettings);
  const status = opened.ok ? opened.value : null;

  const stored = settings.playback.restoreShow ? validateShowDocument(storage.getItem(showStorageKey)) : null;
  const { cues, offline } = stored ? await restoreCues(api, stored.cues, warnings) : { cues: [], offline: [] };
  if (status?.startupWarning) warnings.push(status.startupWarning);

  return {
    settings,
    status,
    cues,
    offline,
    groups: stored ? stored.groups : [...defaultGroups],
    name: stored?.name ?? null,
    view: stored?.view ?? null,
    projectPath: stored ? storage.getItem(`${showStorageKey}.file`) : null,
    queue: stored?.queue ?? [],
    exportFades: stored?.exportFades ?? false,
    warnings,
  };
}

let firstBoot: Promise<StartupRecord> | null = null;

/** Start-up work, done at most once per page load; later calls share the first call's promise. */
export function bootWorkspace(api: NativeApi, storage: StoredShowSource): Promise<StartupRecord> {
  firstBoot ??= runBootWorkspace(api, storage);
  return firstBoot;
}
