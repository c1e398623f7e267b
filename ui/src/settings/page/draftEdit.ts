import type { Settings } from "../../native/Settings";

type SectionName = Exclude<keyof Settings, "shortcuts">;

/** The draft with one section replaced by a copy that takes the given fields; order of fields is kept. */
export function withSection<K extends SectionName>(draft: Settings, section: K, patch: Partial<Settings[K]>): Settings {
  return { ...draft, [section]: { ...draft[section], ...patch } };
}
