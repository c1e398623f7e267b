/** Extensions offered by the import dialog, in the order it lists them. */
export const audioExtensions = [
  "wav", "wave", "mp1", "mp2", "mp3", "flac", "aiff", "aif", "aifc", "ogg", "oga", "opus", "m4a", "m4b", "aac",
  "caf", "mp4", "m4v", "mov", "wma", "asf", "ape", "wv", "tta", "tak", "amr", "au", "snd", "mka", "mkv", "webm",
  "ac3", "eac3", "dts",
] as const;

/** Extensions whose files go to audio extraction instead of import. */
export const videoExtensions = ["mp4", "m4v", "mov", "mkv", "webm"] as const;

/** True when the extension of the path's last segment names a video container. */
export function isVideoPath(path: string): boolean {
  const dot = path.lastIndexOf(".");
  if (dot < 0) return false;
  const extension = path.slice(dot + 1);
  if (extension.includes("/") || extension.includes("\\")) return false;
  return (videoExtensions as readonly string[]).includes(extension.toLowerCase());
}
