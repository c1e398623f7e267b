import { copySettings, type Settings } from "../native/Settings";

/**
 * The draft with its name field holding the show's name: the field edits the name of the show now loaded, so
 * whenever that show changes under a draft (an open, the start-up's restore), the field follows it.
 */
export function namedForShow(draft: Readonly<Settings>, showName: string | null): Settings {
  const named = copySettings(draft);
  if (showName !== null) named.ui.projectName = showName;
  return named;
}
