import type { ControllerSettings } from "../native/Settings";
import { chordCompareKey, isValidChord } from "../keys/chord";
import { controllerCatalog, effectiveBindings } from "./controllerCatalog";

const catalogIds: ReadonlySet<string> = new Set(controllerCatalog.map((row) => row.id));

function isIntegerIn(value: unknown, low: number, high: number): boolean {
  return typeof value === "number" && Number.isInteger(value) && value >= low && value <= high;
}

/** The first problem of the controllers section, or null. */
export function checkControllers(controllers: ControllerSettings | undefined | null): string | null {
  if (
    !controllers ||
    typeof controllers.enabled !== "boolean" ||
    typeof controllers.backgroundMedia !== "boolean" ||
    typeof controllers.trackChangePlay !== "boolean"
  ) {
    return "控制器开关无效";
  }
  if (!isIntegerIn(controllers.volumeStep, 1, 20) || !isIntegerIn(controllers.debounceMs, 80, 1000)) {
    return "控制器音量步进或防连击时间无效";
  }
  const bindings: unknown = controllers.bindings;
  if (!bindings || typeof bindings !== "object" || Array.isArray(bindings)) return "控制器按键映射无效";
  for (const [id, keys] of Object.entries(bindings)) {
    const valid =
      catalogIds.has(id) &&
      Array.isArray(keys) &&
      keys.length <= 4 &&
      keys.every((key) => typeof key === "string" && isValidChord(key));
    if (!valid) return "控制器按键映射无效";
  }
  const effective = effectiveBindings(controllers);
  for (const mac of [false, true]) {
    const seen = new Set<string>();
    for (const row of controllerCatalog) {
      for (const key of effective.get(row.id) ?? []) {
        const form = chordCompareKey(key, mac);
        if (seen.has(form)) return "控制器按键冲突：同一按键不能执行多个操作";
        seen.add(form);
      }
    }
  }
  return null;
}
