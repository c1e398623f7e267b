/** True on the Apple platform, where "Mod" in a key-combination text is the command key; fixed per page. */
export const isMacPlatform: boolean =
  typeof navigator !== "undefined" && /Mac|iPhone|iPad/.test(navigator.userAgent);
