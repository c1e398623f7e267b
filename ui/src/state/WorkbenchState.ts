import type { DeviceInventory, MediaControlsStatus, WorkspaceStatus } from "../native/records";
import { copySettings, defaultSettings, type CardSize, type Settings } from "../native/Settings";
import type { OfflineCue } from "../show/offlinePlaces";
import { allCuesFilter, defaultGroups, type Cue } from "../show/ShowDocument";

export type WorkbenchPage = "show" | "edit" | "settings";

/** What an undo step brings back. */
export interface UndoSnapshot {
  cues: Cue[];
  exportQueue: number[];
  groups: string[];
  offline: OfflineCue[];
}

/** The open cue menu: on a card (its key) or on the empty card area (key 0), at window coordinates. */
export interface CueMenuRecord {
  key: number;
  x: number;
  y: number;
}

/** A marquee drag over the card area; `rect` is what the overlay draws once it is active. */
export interface MarqueeRecord {
  x: number;
  y: number;
  base: number[];
  active: boolean;
  keys: number[];
  rect: { left: number; top: number; width: number; height: number } | null;
}

/** What follow-next remembers between status replies. */
export interface FollowNextMemory {
  /** Key of the last loaded cue the rule saw, and whether the engine played it then. */
  lastKey: number | null;
  lastPlaying: boolean;
  /** Key of the cue whose end has already started its successor. */
  firedKey: number | null;
  /** A cue the page positioned by seeking; its stop there is no end of play until the engine plays again. */
  seekHold: { key: number; seek: number; settled: boolean; rested?: boolean } | null;
}

/** One controller press as the receive test lists it. */
export interface ControllerEventRecord {
  chord: string;
  source: "keyboard" | "system";
  at: number;
  action: string | null;
  learned?: true;
}

/** The media-controls state as the page knows it; `error` after a failed call. */
export type MediaBridgeState = MediaControlsStatus & { error?: string };

/** The whole state of the operator's work. */
export interface WorkbenchState {
  applied: Settings;
  draft: Settings;
  settingsTab: string;
  page: WorkbenchPage;
  cues: Cue[];
  offline: OfflineCue[];
  groups: string[];
  groupFilter: string;
  search: string;
  selection: number[];
  anchor: number | null;
  focusedKey: number | null;
  keptCursor: number;
  status: WorkspaceStatus | null;
  inventory: DeviceInventory;
  ready: boolean;
  longOperation: boolean;
  saving: boolean;
  errorText: string;
  noticeText: string;
  /** The newest undo snapshot when the notice was given: the notice describes the show after that edit. */
  noticeAfter: UndoSnapshot | null;
  cardView: CardSize;
  showName: string | null;
  showPath: string | null;
  playedKeys: ReadonlySet<number>;
  masterVolume: number;
  rememberedVolume: number;
  showLock: boolean;
  followNext: FollowNextMemory;
  exportQueue: number[];
  exportFades: boolean;
  mediaControls: MediaBridgeState;
  /** The controller action whose key is being learned. */
  learning: string | null;
  /** The controller receive test runs. */
  testing: boolean;
  /** The latest controller presses, newest first. */
  recent: ControllerEventRecord[];
  importing: boolean;
  importCancel: boolean;
  importProgress: string | null;
  dropOverlay: boolean;
  undoStack: UndoSnapshot[];
  changed: boolean;
  cueClipboard: Cue[];
  cueMenu: CueMenuRecord | null;
  /** The open rename or note dialog, by cue key. */
  textDialog: { key: number; mode: "name" | "note" } | null;
  /** The open group dialog: the group being renamed (null for a new one) and the typed value. */
  groupDialog: { oldName: string | null; value: string } | null;
  marquee: MarqueeRecord | null;
  inspectorOpened: boolean;
  inspectorClosedInEdit: boolean;
  /** The last loaded cue the played marks saw, and whether it was playing. */
  playedObservation: { key: number; playing: boolean } | null;
}

export function initialWorkbenchState(): WorkbenchState {
  return {
    applied: copySettings(defaultSettings),
    draft: copySettings(defaultSettings),
    settingsTab: "appearance",
    page: "show",
    cues: [],
    offline: [],
    groups: [...defaultGroups],
    groupFilter: allCuesFilter,
    search: "",
    selection: [],
    anchor: null,
    focusedKey: null,
    keptCursor: 0,
    status: null,
    inventory: { outputs: [], inputs: [], midi: { inputs: [], outputs: [] }, supportsVirtualMidi: false },
    ready: false,
    longOperation: false,
    saving: false,
    errorText: "",
    noticeText: "",
    noticeAfter: null,
    cardView: "medium",
    showName: null,
    showPath: null,
    playedKeys: new Set(),
    masterVolume: 75,
    rememberedVolume: 75,
    showLock: false,
    followNext: { lastKey: null, lastPlaying: false, firedKey: null, seekHold: null },
    exportQueue: [],
    exportFades: false,
    mediaControls: { connected: false, interface: "" },
    learning: null,
    testing: false,
    recent: [],
    importing: false,
    importCancel: false,
    importProgress: null,
    dropOverlay: false,
    undoStack: [],
    changed: false,
    cueClipboard: [],
    cueMenu: null,
    textDialog: null,
    groupDialog: null,
    marquee: null,
    inspectorOpened: false,
    inspectorClosedInEdit: false,
    playedObservation: null,
  };
}
