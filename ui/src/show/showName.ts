import { cutText } from "../common/cutText";
import { fileName } from "../common/fileName";
import { showLimits } from "./ShowDocument";

/** The show name taken from a show file's path, and whether the file name had to be cut to fit. */
export interface NameFromFile {
  name: string;
  cut: boolean;
}

/**
 * `text` cut to the show name's limit, so that every later save still passes the document check. A surrogate
 * pair is never split.
 */
export function fitShowName(text: string): NameFromFile {
  if (text.length <= showLimits.showName) return { name: text, cut: false };
  return { name: cutText(text, showLimits.showName), cut: true };
}

/** The file name (the last segment of the path) as the show name, fitted as `fitShowName` does. */
export function showNameFromFile(path: string): NameFromFile {
  return fitShowName(fileName(path));
}

/** What the open notice adds when the name was cut. */
export const cutNameNotice = `；文件名超过 ${showLimits.showName} 个字符，工程名称只取前 ${showLimits.showName} 个字符`;
