import type { WorkbenchContext } from "../state/WorkbenchContext";
import { applyCueText, rekeyCues, type CueTextMode } from "../show/cueText";
import { allCuesFilter, showLimits, type Cue } from "../show/ShowDocument";
import { createSplitSelected } from "./splitSelected";

const groupNameRefusal = "分组名称不能为空或与其他分组重复";

/** The text dialog, groups, deleting, the cue clipboard and splitting. */
export function createCueEditing(
  context: WorkbenchContext,
  commitCues: (cues: Cue[]) => void,
  pushUndo: () => void,
) {
  const { getState, update, conditions } = context;

  function openCueTextDialog(cue: Cue | null, mode: CueTextMode): void {
    if (!cue || conditions().editingBlocked) return;
    update(() => ({ cueMenu: null, focusedKey: cue.key, selection: [cue.key], textDialog: { key: cue.key, mode } }));
  }

  function closeCueTextDialog(): void {
    update(() => ({ textDialog: null }));
  }

  /** Applies the dialog's text to its cue; returns the rule's message when it fails, else null. */
  function saveCueText(text: string): string | null {
    const { textDialog, cues } = getState();
    if (!textDialog || conditions().editingBlocked) return null;
    const cue = cues.find((item) => item.key === textDialog.key);
    if (!cue) return null;
    const result = applyCueText(cue, textDialog.mode, text);
    if (!result.ok) return result.message;
    if (result.value !== cue) commitCues(getState().cues.map((item) => (item === cue ? result.value : item)));
    closeCueTextDialog();
    return null;
  }

  function openGroupDialog(oldName: string | null): void {
    if (conditions().editingBlocked) return;
    update(() => ({ groupDialog: { oldName, value: oldName ?? "" } }));
  }

  function setGroupDialogValue(value: string): void {
    update((current) => (current.groupDialog ? { groupDialog: { ...current.groupDialog, value } } : {}));
  }

  function closeGroupDialog(): void {
    update(() => ({ groupDialog: null }));
  }

  function saveGroup(): void {
    const { groupDialog, groups } = getState();
    if (!groupDialog || conditions().editingBlocked) return;
    update(() => ({ changed: true }));
    const name = groupDialog.value.trim();
    const { oldName } = groupDialog;
    const taken = groups.some((group) => group === name && group !== oldName);
    // A group renamed away under the dialog (an undo meanwhile) has nothing left to rename.
    const gone = oldName !== null && !groups.includes(oldName);
    if (name === "" || name === allCuesFilter || name.length > showLimits.groupName || taken || gone) {
      update(() => ({ errorText: groupNameRefusal }));
      return;
    }
    if (oldName === null && groups.length >= showLimits.groups) {
      update(() => ({ errorText: "每个演出最多保存 200 个节目分类" }));
      return;
    }
    pushUndo();
    const regroup = (cue: Cue) => (cue.group === oldName ? { ...cue, group: name } : cue);
    update((current) => ({
      groups: oldName === null ? [...current.groups, name] : current.groups.map((group) => (group === oldName ? name : group)),
      cues: oldName === null ? current.cues : current.cues.map(regroup),
      offline: oldName === null ? current.offline : current.offline.map(regroup),
      groupFilter: name,
      groupDialog: null,
    }));
  }

  function deleteSelection(): void {
    const { selection, cues } = getState();
    if (conditions().editingBlocked || selection.length === 0) return;
    const removed = new Set(selection);
    const kept = cues.filter((cue) => !removed.has(cue.key));
    commitCues(kept);
    update((current) => ({
      exportQueue: current.exportQueue.filter((key) => !removed.has(key)),
      focusedKey: null,
      selection: [],
      cueMenu: null,
      noticeText: `已从演出移除 ${cues.length - kept.length} 条素材，原始音频文件保留。可撤销恢复。`,
    }));
  }

  /** Copies the selected cues to the page's clipboard; false when nothing is selected. */
  function copyCues(): boolean {
    const { selection, cues } = getState();
    const copied = cues.filter((cue) => selection.includes(cue.key));
    if (copied.length === 0) return false;
    update(() => ({
      cueClipboard: copied,
      cueMenu: null,
      noticeText: `已复制 ${copied.length} 条 Cue，切换到目标节目分组后粘贴。`,
    }));
    return true;
  }

  /** Pastes the clipboard into the target group; false when paste is not possible. */
  function pasteCues(): boolean {
    const { targetGroup, editingBlocked } = conditions();
    const { cueClipboard, cues, offline } = getState();
    if (targetGroup === null || cueClipboard.length === 0 || editingBlocked) return false;
    const used = new Set([...cues, ...offline].map((cue) => cue.key));
    if (used.size + cueClipboard.length > showLimits.cues) {
      update(() => ({ errorText: "粘贴后将超过每个演出 2000 条 Cue 的上限。" }));
      return true;
    }
    const copies = rekeyCues(cueClipboard, targetGroup, used);
    commitCues([...cues, ...copies]);
    const first = copies[0]!;
    // The search is cleared first: a changed search empties the selection.
    update(() => ({ search: "", cueMenu: null }));
    update(() => ({
      focusedKey: first.key,
      anchor: first.key,
      selection: copies.map((cue) => cue.key),
      keptCursor: first.region.start,
      noticeText: `已粘贴 ${copies.length} 条 Cue 到「${targetGroup}」。可撤销。`,
    }));
    return true;
  }

  return {
    openCueTextDialog,
    closeCueTextDialog,
    saveCueText,
    openGroupDialog,
    setGroupDialogValue,
    closeGroupDialog,
    saveGroup,
    deleteSelection,
    copyCues,
    pasteCues,
    splitSelected: createSplitSelected(context, commitCues),
  };
}
