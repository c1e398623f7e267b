import type { Settings } from "../native/Settings";
import { chordCompareKey, isValidChord } from "../keys/chord";
import { shortcutCatalog } from "./shortcutCatalog";

const reservedApple = [
  "Meta+KeyQ", "Meta+KeyW", "Meta+KeyH", "Meta+Alt+KeyH", "Meta+KeyM",
  "Meta+KeyC", "Meta+KeyX", "Meta+KeyV", "Meta+Space", "Meta+Tab",
];
const reservedOther = ["Alt+F4", "Alt+Tab", "Meta+KeyL", "Meta+KeyD", "Meta+KeyR", "Ctrl+Alt+Delete"];

const catalogIds: ReadonlySet<string> = new Set(shortcutCatalog.map((row) => row.id));

/** Action id to key text or null: catalog defaults, then the playback keys, then the settings' own map. */
export function effectiveShortcuts(settings: Pick<Settings, "shortcuts" | "playback">): Map<string, string | null> {
  const map = new Map<string, string | null>(shortcutCatalog.map((row) => [row.id, row.defaultKey]));
  map.set("play", settings.playback.playKey);
  map.set("stop", settings.playback.stopKey);
  map.set("fade", settings.playback.fadeKey);
  for (const [id, value] of Object.entries(settings.shortcuts)) map.set(id, value);
  return map;
}

/** The first problem of the shortcut section and the effective map, or null. */
export function checkShortcuts(settings: Settings): string | null {
  for (const [id, value] of Object.entries(settings.shortcuts)) {
    if (!catalogIds.has(id)) return "未知快捷操作";
    if (value === null) continue;
    if (typeof value !== "string" || !isValidChord(value) || value.length > 80) return "快捷键格式无效";
  }
  const map = effectiveShortcuts(settings);
  for (const mac of [true, false]) {
    const reserved = new Set((mac ? reservedApple : reservedOther).map((text) => chordCompareKey(text, mac)));
    const seen = new Map<string, string>();
    for (const row of shortcutCatalog) {
      const value = map.get(row.id);
      if (typeof value !== "string" || value === "") continue;
      const form = chordCompareKey(value, mac);
      if (reserved.has(form)) return `系统保留快捷键：${row.label}，请更换组合键`;
      const earlier = seen.get(form);
      if (earlier !== undefined) return `快捷键冲突：${earlier} 与 ${row.label}`;
      seen.set(form, row.label);
    }
  }
  return null;
}
