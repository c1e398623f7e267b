import type { Edges } from "../common/Edges";
import type { RunSerial } from "../native/runSerial";
import type { Region } from "../native/records";
import type { CardSize, Settings } from "../native/Settings";
import type { CueTextMode } from "../show/cueText";
import type { RegionEdge } from "../show/region";
import type { Cue } from "../show/ShowDocument";
import type { WorkbenchConditions } from "./conditions";
import type { ControllerEventRecord, WorkbenchPage, WorkbenchState } from "./WorkbenchState";

// The workbench as the screens see it: its state, and one group of operations per feature. The features
// build the groups; the assembly puts them together.

/** The modifier keys of a pointer gesture. */
export interface Modifiers {
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
}

/** Where a dragged card was let go: on a card, past the last visible card, or nowhere. */
export type DropTarget = { key: number } | "end" | null;

/** The members of the focused cue an edit may change. */
export type CuePatch = Partial<Pick<Cue, "region" | "looped" | "followNext" | "group" | "color" | "colorMode">>;

export interface StateAccess {
  inShell: boolean;
  getState(): WorkbenchState;
  /** The state the screens are drawn from: it changes with every state change except live status fields. */
  getShownState(): WorkbenchState;
  conditions(): WorkbenchConditions;
  subscribe(listener: () => void): () => void;
  runSerial: RunSerial;
}

export interface MessageOperations {
  showFailure(failure: unknown): void;
  showNotice(text: string): void;
  closeError(): void;
  closeNotice(): void;
}

export interface StartupOperations {
  /** Starts the workbench once it is shown; returns the function that ends it. */
  start(): () => void;
}

export interface TransportOperations {
  /** Whether the engine plays, as the operator's last play, pause or stop asked, else as the status shows. */
  enginePlays(): boolean;
  launch(cue: Cue): void;
  go(): void;
  pause(): void;
  stop(): void;
  fade(): void;
  seek(frame: number): void;
  /** Seeks a tenth of a second of the focused cue's source back (-1) or forward (+1) from the cursor. */
  seekStep(direction: -1 | 1): void;
  /** Seeks to the focused cue's IN ("start") or OUT ("end"). */
  seekToEdge(edge: "start" | "end"): void;
  /** Loads an edited loaded cue (new key, region or flags) paused at the cursor, clamped into its region. */
  relaunchPaused(edited: Cue, cursorFrame: number): void;
  scrubStart(): void;
  setMasterVolume(percent: number): void;
  stepMasterVolume(step: number): void;
  mute(): void;
  toggleShowLock(): void;
}

export interface CardOperations {
  selectCue(cue: Cue, modifiers: Modifiers, isDouble: boolean): void;
  selectAll(): void;
  marqueeStart(x: number, y: number, modifiers: Modifiers): boolean;
  /** Returns true once the marquee is active, so the caller prevents the move's default action. */
  marqueeMove(x: number, y: number, cards: ReadonlyArray<{ key: number; edges: Edges }>): boolean;
  marqueeEnd(): void;
  marqueeCancel(): void;
  dragStart(key: number): void;
  dragCancel(): void;
  /** Moves the dragged cue before the target card, or after the last visible card for "end". */
  dropOn(target: DropTarget): void;
  openCueMenu(cue: Cue, x: number, y: number): void;
  openAreaMenu(x: number, y: number): void;
  closeMenu(): void;
  switchView(view: CardSize): void;
  clearPlayed(): void;
  setGroupFilter(filter: string): void;
  setSearch(text: string): void;
  /** Moves the focus to the previous (-1) or next (+1) cue of the whole cue list. */
  stepFocus(step: -1 | 1): void;
}

export interface EditingOperations {
  openCueTextDialog(cue: Cue | null, mode: CueTextMode): void;
  closeCueTextDialog(): void;
  /** Applies the dialog's text to its cue; returns the rule's message when it fails, else null. */
  saveCueText(text: string): string | null;
  openGroupDialog(oldName: string | null): void;
  setGroupDialogValue(value: string): void;
  closeGroupDialog(): void;
  saveGroup(): void;
  deleteSelection(): void;
  /** Copies the selected cues to the page's clipboard; false when nothing is selected. */
  copyCues(): boolean;
  /** Pastes the clipboard into the target group; false when paste is not possible. */
  pasteCues(): boolean;
  splitSelected(): void;
  updateSelectedCue(patch: CuePatch, forced?: boolean, keyRepeat?: boolean): boolean;
  /** `keyRepeat` is given for a key press (true for its auto-repeat): a held key makes one undo step. */
  setSelectedRegion(region: Region, keyRepeat?: boolean): void;
  /** IN or OUT at the cursor frame, clamped into the source with the fades cut to fit. */
  setMarkerAtCursor(edge: RegionEdge): void;
  resetRegion(): void;
  /** Swaps the focused cue with its neighbour in the cue list. */
  moveFocusedCue(step: -1 | 1): void;
  /** Removes the focused cue from the cue list and the export queue. */
  removeFocusedCue(): void;
}

export interface UndoOperations {
  commitCues(cues: Cue[], keyRepeat?: boolean): void;
  undo(): void;
}

export interface PersistenceOperations {
  /** Saves the show to its file, or through the save dialog when saving as or without a file. */
  saveShowFile(saveAs: boolean): Promise<void>;
  /** Opens a show file through the open dialog. */
  openShowFile(): Promise<void>;
  /** Stores the show now when an autosave is pending: the page is being hidden or the window closes. */
  flushAutosave(): void;
  /** Stores the show for an update install; the snapshot text, or null when the install must not go on. */
  saveBeforeInstall(): Promise<string | null>;
}

export interface ImportOperations {
  pickFiles(): Promise<void>;
  pickFolder(): Promise<void>;
  importPaths(paths: readonly string[]): Promise<void>;
  cancelImport(): void;
  loadRouteTones(): Promise<void>;
  onDropEvent(payload: unknown): void;
}

export interface ExportOperations {
  addToQueue(): void;
  moveQueueEntry(index: number, step: -1 | 1): void;
  removeQueueEntry(index: number): void;
  setExportFades(on: boolean): void;
  exportAudio(regionOnly: boolean): Promise<void>;
}

export interface SettingsOperations {
  /** Opens the settings page on the tab ("appearance" when none is named) with a fresh draft. */
  openSettings(tab?: string): void;
  leaveSettings(): void;
  applyDraft(): Promise<void>;
  /** Takes a whole new settings draft from the settings page. */
  replaceDraft(draft: Settings): void;
  /** Lists the devices anew; the old lists stay when that fails. */
  refreshDevices(): Promise<void>;
}

export interface UpdateOperations {
  /** The update panel's install operation: refusals, the show stored, then the install request. */
  confirmUpdateInstall(): Promise<void>;
  /** The banner's way to the release notes: the updates tab, with the settings draft left as it is. */
  showUpdateNotes(): void;
}

export interface ControllerInputOperations {
  dispatchControllerChord(chord: string, source: ControllerEventRecord["source"], repeat: boolean, pressedAt?: number): boolean;
  /** Starts learning a key for the action, or ends learning with null. */
  setLearning(learning: string | null): void;
  /** Starts or ends the receive test; learning ends either way. */
  setTesting(testing: boolean): void;
}

export interface ShortcutOperations {
  /** No focused cue, no selection, no open cue menu. */
  clearSelection(): void;
}

export interface LayoutOperations {
  setPage(page: WorkbenchPage): void;
  openInspector(): void;
  closeInspector(): void;
  toggleInspector(): void;
}

/** The workbench: its state, the start-up, the status poll and the operations of every screen. */
export interface Workbench
  extends StateAccess,
    MessageOperations,
    StartupOperations,
    TransportOperations,
    CardOperations,
    EditingOperations,
    UndoOperations,
    PersistenceOperations,
    ImportOperations,
    ExportOperations,
    SettingsOperations,
    UpdateOperations,
    ControllerInputOperations,
    ShortcutOperations,
    LayoutOperations {}

/** What every screen of the workbench is drawn from. */
export interface LayoutProps {
  workbench: Workbench;
  state: WorkbenchState;
  conditions: WorkbenchConditions;
}
