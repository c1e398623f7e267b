import type { ControllerSettings } from "../native/Settings";

/** One of the ten controller actions with its default keys. */
export interface ControllerCatalogRow {
  id: string;
  label: string;
  defaultKeys: readonly string[];
}

/** The controller actions; the order is that of the panel, the conflict check and the lookup. */
export const controllerCatalog: readonly ControllerCatalogRow[] = [
  { id: "toggle", label: "播放 / 暂停", defaultKeys: ["MediaPlayPause"] },
  { id: "play", label: "播放 / 继续", defaultKeys: ["MediaPlay"] },
  { id: "pause", label: "暂停", defaultKeys: ["MediaPause"] },
  { id: "stop", label: "停止并回入点", defaultKeys: ["MediaStop"] },
  { id: "previous", label: "上一曲", defaultKeys: ["MediaTrackPrevious"] },
  { id: "next", label: "下一曲", defaultKeys: ["MediaTrackNext"] },
  { id: "volumeUp", label: "节目音量增加", defaultKeys: ["AudioVolumeUp"] },
  { id: "volumeDown", label: "节目音量减少", defaultKeys: ["AudioVolumeDown"] },
  { id: "mute", label: "节目静音 / 恢复", defaultKeys: ["AudioVolumeMute"] },
  { id: "fade", label: "渐停", defaultKeys: [] },
];

/** Every catalog action with its key list: the default, or the binding that replaces it whole. */
export function effectiveBindings(controllers: ControllerSettings): Map<string, readonly string[]> {
  const map = new Map<string, readonly string[]>(controllerCatalog.map((row) => [row.id, row.defaultKeys]));
  for (const [id, keys] of Object.entries(controllers.bindings)) map.set(id, keys);
  return map;
}
