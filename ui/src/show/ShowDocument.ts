import type { ImportedAudio, Region } from "../native/records";
import type { CardSize } from "../native/Settings";

/** One cue of a show: a region of a source with its end action and colour. */
export interface Cue {
  key: number;
  asset: ImportedAudio;
  name: string;
  note?: string;
  group: string;
  region: Region;
  looped: boolean;
  followNext?: boolean;
  color: string;
  colorMode?: "auto" | "custom";
}

/** The page's model of one show, members in the order they are written. */
export interface ShowDocument {
  version: 1;
  name?: string;
  queue?: number[];
  exportFades?: boolean;
  view?: CardSize;
  groups: string[];
  cues: Cue[];
}

export const showLimits = {
  cues: 2000,
  groups: 200,
  groupName: 80,
  showName: 80,
  queue: 5000,
  cueName: 160,
  cueNote: 500,
  decodeWarningRead: 8192,
  decodeWarningWritten: 512,
} as const;

/** The workbench filter that shows every cue; never a group. */
export const allCuesFilter = "全部 Cue";

export const defaultGroups: readonly string[] = ["开场 / OPENING", "主节目 / MAIN", "返场 / ENCORE"];

/** Local-storage key of the autosaved show. */
export const showStorageKey = "lumetra.show.v1";
