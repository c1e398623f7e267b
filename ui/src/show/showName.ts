import { fileName } from "../common/fileName";
import { showLimits } from "./ShowDocument";

/** The show name taken from a show file's path, and whether the file name had to be cut to fit. */
export interface NameFromFile {
  name: string;
  cut: boolean;
}

/**
 * The file name (the last segment of the path) as the show name, cut to the show name's limit so that
 * every later save still passes the document check. A surrogate pair is never split.
 */
export function showNameFromFile(path: string): NameFromFile {
  const name = fileName(path);
  if (name.length <= showLimits.showName) return { name, cut: false };
  let end = showLimits.showName;
  const last = name.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end -= 1;
  return { name: name.slice(0, end), cut: true };
}

/** What the open notice adds when the name was cut. */
export const cutNameNotice = `；文件名超过 ${showLimits.showName} 个字符，工程名称只取前 ${showLimits.showName} 个字符`;
