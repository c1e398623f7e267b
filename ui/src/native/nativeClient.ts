import type { Settings, CardSize } from "./Settings";
import { audioExtensions } from "./extensions";
import type {
  DeviceInventory,
  ExpandedPaths,
  ExportResult,
  ImportedAudio,
  MediaControlsStatus,
  Region,
  WorkspaceStatus,
} from "./records";
import { findShellBridge, type ShellBridge, type ShellEvent } from "./shellBridge";

export const previewText = "当前为界面预览，请启动桌面应用以连接真实设备。";

export interface FileFilter {
  name: string;
  extensions: readonly string[];
}

export interface DialogOptions {
  directory?: boolean;
  multiple?: boolean;
  filters?: FileFilter[];
  defaultPath?: string;
  /** False where the caller refuses an existing file: the save dialog then does not offer to replace one. */
  overwrite?: boolean;
}

/** What the native side is told of a cue it plays or exports: the source, the key and the region. */
export interface NativeCue {
  key: number;
  asset: Pick<ImportedAudio, "id">;
  region: Region;
  looped: boolean;
}

const showFilter: FileFilter = { name: "VQK LUMETRA 工程", extensions: ["lumetra", "json"] };

/** The page's whole reach into the native side. */
export interface NativeClient {
  /** True inside the desktop shell; fixed when the client is made. */
  inShell: boolean;
  /** Invokes a command; rejects with the native error text, or with the preview error outside the shell. */
  callNative<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  /** Subscribes to a native event; resolves with the release function. */
  listenNative(event: string, handler: (payload: unknown) => void): Promise<() => Promise<void>>;
  openFileDialog(options: DialogOptions): Promise<string | string[] | null>;
  saveFileDialog(options: DialogOptions): Promise<string | null>;
  api: NativeApi;
}

/** One method per command the workbench uses, plus the dialog-backed ones. */
export interface NativeApi {
  mediaControls(enabled: boolean): Promise<MediaControlsStatus>;
  mediaState(title: string, playing: boolean, loaded: boolean, position: number, duration: number): Promise<unknown>;
  view(size: CardSize): Promise<Settings>;
  expand(paths: string[]): Promise<ExpandedPaths>;
  pickFolder(): Promise<string | string[] | null>;
  inventory(): Promise<DeviceInventory>;
  settings(): Promise<Settings>;
  apply(settings: Settings): Promise<Settings>;
  output(): Promise<unknown>;
  status(): Promise<WorkspaceStatus>;
  import(path: string): Promise<ImportedAudio>;
  extractVideo(path: string): Promise<ImportedAudio>;
  diagnostics(): Promise<ImportedAudio[]>;
  launch(cue: NativeCue, play?: boolean, frame?: number | null): Promise<unknown>;
  transport(action: string, frame?: number | null, value?: number | null): Promise<unknown>;
  openShow(): Promise<{ path: string; data: string } | null>;
  saveShow(text: string, path: string | null): Promise<string | null>;
  pick(): Promise<string | string[] | null>;
  export(cues: readonly NativeCue[], applyFades?: boolean): Promise<({ path: string } & ExportResult) | null>;
}

/** A client over the given bridge; null gives the preview client that sends nothing. */
export function createNativeClient(bridge: ShellBridge | null): NativeClient {
  const inShell = bridge !== null;

  function callNative<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    if (!bridge) return Promise.reject(new Error(previewText));
    return bridge.invoke(command, args) as Promise<T>;
  }

  async function listenNative(event: string, handler: (payload: unknown) => void) {
    if (!bridge) throw new Error(previewText);
    const handlerId = bridge.callback((message: ShellEvent) => handler(message.payload));
    let eventId: number;
    try {
      eventId = await callNative<number>("plugin:event|listen", { event, target: { kind: "Any" }, handler: handlerId });
    } catch (failure) {
      bridge.forget(handlerId);
      throw failure;
    }
    return async () => {
      bridge.forget(handlerId);
      await callNative("plugin:event|unlisten", { event, eventId });
    };
  }

  const openFileDialog = (options: DialogOptions) =>
    callNative<string | string[] | null>("plugin:dialog|open", { options });
  const saveFileDialog = (options: DialogOptions) => callNative<string | null>("plugin:dialog|save", { options });

  const api: NativeApi = {
    mediaControls: (enabled) => callNative("configure_media_controls", { enabled }),
    mediaState: (title, playing, loaded, position, duration) =>
      callNative("update_media_state", { title, playing, loaded, position, duration }),
    view: (size) => callNative("save_view", { size }),
    expand: (paths) => callNative("expand_audio_paths", { paths }),
    pickFolder: () => openFileDialog({ directory: true, multiple: false }),
    inventory: () => callNative("device_inventory"),
    settings: () => callNative("load_settings"),
    apply: (settings) => callNative("apply_settings", { settings }),
    output: () => callNative("open_output"),
    status: () => callNative<WorkspaceStatus>("workspace_status"),
    import: (path) => callNative("import_audio", { path }),
    extractVideo: (path) => callNative("extract_video_audio", { path }),
    diagnostics: () => callNative("diagnostic_audio"),
    launch: (cue, play = true, frame = null) =>
      callNative("launch_cue", { id: cue.asset.id, cue: cue.key, region: cue.region, looped: cue.looped, play, frame }),
    transport: (action, frame = null, value = null) => callNative("transport", { action, frame, value }),
    async openShow() {
      const path = await openFileDialog({ multiple: false, filters: [showFilter] });
      if (typeof path !== "string") return null;
      const data = await callNative<string>("read_show", { path });
      return { path, data };
    },
    async saveShow(text, path) {
      const target = path ?? (await saveFileDialog({ defaultPath: "我的演出.lumetra", filters: [showFilter] }));
      if (!target) return null;
      await callNative("write_show", { path: target, data: text });
      return target;
    },
    pick: () => openFileDialog({ multiple: true, filters: [{ name: "音频素材", extensions: [...audioExtensions] }] }),
    async export(cues, applyFades = false) {
      const path = await saveFileDialog({
        defaultPath: "VQK LUMETRA-mix.wav",
        filters: [{ name: "保持源精度的 WAV", extensions: ["wav"] }],
        // An export writes a new file only; asking whether to replace one would be answered with a refusal.
        overwrite: false,
      });
      if (!path) return null;
      const parts = cues.map((cue) => ({ id: cue.asset.id, region: cue.region }));
      const result = await callNative<ExportResult>("export_audio", { path, applyFades, parts });
      return { path, ...result };
    },
  };

  return { inShell, callNative, listenNative, openFileDialog, saveFileDialog, api };
}

/** The page's client, bound to the shell's bridge as it stood when the script loaded. */
export const nativeClient: NativeClient = createNativeClient(findShellBridge());
