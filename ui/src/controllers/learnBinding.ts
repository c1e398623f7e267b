import { fail, succeed, type Outcome } from "../common/Outcome";
import type { ControllerSettings } from "../native/Settings";
import { chordCompareKey, isValidChord } from "../keys/chord";
import { controllerCatalog, effectiveBindings } from "./controllerCatalog";

const maximumKeys = 4;

/** The section with the chord bound to the action, taken away from any other action that held it. */
export function learnBinding(
  controllers: ControllerSettings,
  action: string,
  chord: string,
  mac: boolean,
): Outcome<ControllerSettings> {
  if (!isValidChord(chord)) return fail("无法识别这个按键");
  const effective = effectiveBindings(controllers);
  const form = chordCompareKey(chord, mac);
  const same = (key: string) => chordCompareKey(key, mac) === form;
  const own = effective.get(action) ?? [];
  const held = own.some(same);
  if (!held && own.length >= maximumKeys) return fail("每项最多四个按键，请先移除一个映射");
  const bindings: Record<string, string[]> = { ...controllers.bindings };
  for (const row of controllerCatalog) {
    const keys = effective.get(row.id) ?? [];
    if (row.id !== action && keys.some(same)) bindings[row.id] = keys.filter((key) => !same(key));
  }
  bindings[action] = held ? [...own] : [...own, chord];
  return succeed({ ...controllers, bindings });
}
