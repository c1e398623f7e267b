import { ClipboardPaste, Copy, FolderOpen, Grid2x2, LayoutGrid, List, Pencil, Plus, Rows3, Scissors, Search, Settings2, StickyNote, Trash2, Undo2 } from "lucide-react";
import { useMemo, type ReactNode } from "react";
import { CardArea } from "../cards/CardArea";
import { ExportQueue } from "../export/ExportQueue";
import { visibleCues } from "../show/visibleCues";
import type { CardSize } from "../native/Settings";
import { groupShortName, twoDigits } from "./texts";
import type { LayoutProps } from "../state/Workbench";

// Icons drawn once: the same element on every render is skipped by the reconciler.
const iconClipboardPaste13 = <ClipboardPaste size={13} />;
const iconCopy13 = <Copy size={13} />;
const iconFolderOpen14 = <FolderOpen size={14} />;
const iconGrid2x214 = <Grid2x2 size={14} />;
const iconLayoutGrid14 = <LayoutGrid size={14} />;
const iconList14 = <List size={14} />;
const iconPencil13 = <Pencil size={13} />;
const iconPlus14 = <Plus size={14} />;
const iconRows314 = <Rows3 size={14} />;
const iconScissors14 = <Scissors size={14} />;
const iconSearch14 = <Search size={14} />;
const iconSettings214 = <Settings2 size={14} />;
const iconStickyNote13 = <StickyNote size={13} />;
const iconTrash213 = <Trash2 size={13} />;
const iconUndo213 = <Undo2 size={13} />;

const views: ReadonlyArray<{ view: CardSize; label: string; icon: ReactNode }> = [
  { view: "small", label: "小图标", icon: iconGrid2x214 },
  { view: "medium", label: "中图标", icon: iconLayoutGrid14 },
  { view: "large", label: "大图标", icon: iconRows314 },
  { view: "list", label: "列表", icon: iconList14 },
];

export function Center(props: LayoutProps & { inspectorShown: boolean }) {
  const { workbench, state, conditions, inspectorShown } = props;
  const { editingBlocked, focusedCue, targetGroup } = conditions;
  const editing = state.page === "edit";
  const pickBlocked = !workbench.inShell || editingBlocked;
  const visible = useMemo(() => visibleCues(state.cues, state.groupFilter, state.search), [state.cues, state.groupFilter, state.search]);
  const selected = state.selection.length;
  const singleEdit = selected === 1 && focusedCue !== null && !editingBlocked;
  const hint = editing
    ? "精确到采样，让每一个衔接恰到好处。"
    : state.applied.ui.cardLaunch
      ? "单击播放 · 右键属性 · 拖动排序"
      : "双击播放 · 单击选中 · 右键属性";
  return (
    <main className={editing ? "center editing" : "center"}>
      <div className="center-toolbar">
        <div className="workspace-tabs">
          <button type="button" className={state.page === "show" ? "active" : undefined} onClick={() => workbench.setPage("show")}>
            {iconGrid2x214}
            演出工作区
          </button>
          <button type="button" className={editing ? "active" : undefined} onClick={() => workbench.setPage("edit")}>
            {iconScissors14}
            片段编辑
          </button>
        </div>
        <div className="toolbar-right">
          <button
            type="button"
            id="inspector-toggle"
            className={inspectorShown ? "active" : undefined}
            aria-expanded={inspectorShown}
            aria-controls="cue-inspector"
            onClick={workbench.toggleInspector}
          >
            {iconSettings214}
            素材属性
          </button>
          <button type="button" className="folder-import" disabled={pickBlocked} onClick={() => void workbench.pickFolder()}>
            {iconFolderOpen14}
            导入文件夹
          </button>
          <button type="button" className="import-btn" disabled={pickBlocked} onClick={() => void workbench.pickFiles()}>
            {iconPlus14}
            {state.longOperation ? "处理中…" : "导入文件"}
          </button>
        </div>
      </div>
      <div className="cue-heading">
        <div>
          <h2>
            {groupShortName(state.groupFilter)}
            <span>{`${twoDigits(visible.length)} CUES`}</span>
          </h2>
          <p>{hint}</p>
        </div>
        <div className="cue-filters">
          <label className="search">
            {iconSearch14}
            <input
              aria-label="搜索 Cue"
              placeholder="搜索 Cue…"
              value={state.search}
              onChange={(event) => workbench.setSearch(event.currentTarget.value)}
            />
          </label>
          <div className="view-toggle" role="group" aria-label="素材显示方式">
            {views.map(({ view, label, icon }) => (
              <button
                key={view}
                type="button"
                aria-pressed={state.cardView === view}
                className={state.cardView === view ? "active" : undefined}
                disabled={conditions.restoring}
                onClick={() => workbench.switchView(view)}
              >
                {icon}
                <span>{label}</span>
              </button>
            ))}
          </div>
        </div>
      </div>
      <div className="selection-toolbar">
        <span>{selected > 0 ? `已选择 ${selected} 项` : "空白处拖动框选 · Ctrl/⌘ 多选 · Shift 连选"}</span>
        <button type="button" disabled={visible.length === 0} onClick={workbench.selectAll}>
          全选当前列表
        </button>
        <button type="button" disabled={!singleEdit} onClick={() => workbench.openCueTextDialog(conditions.focusedCue, "name")}>
          {iconPencil13}
          重命名
        </button>
        <button type="button" title="复制选中的 Cue" disabled={selected === 0} onClick={workbench.copyCues}>
          {iconCopy13}
          复制
        </button>
        <button
          type="button"
          title={targetGroup !== null ? "将 Cue 粘贴到当前分类" : "请先选择目标分类"}
          disabled={targetGroup === null || state.cueClipboard.length === 0 || editingBlocked}
          onClick={workbench.pasteCues}
        >
          {iconClipboardPaste13}
          粘贴
        </button>
        <button type="button" disabled={!singleEdit} onClick={() => workbench.openCueTextDialog(conditions.focusedCue, "note")}>
          {iconStickyNote13}
          备注
        </button>
        <button type="button" className="bulk-delete" disabled={selected === 0 || editingBlocked} onClick={workbench.deleteSelection}>
          {iconTrash213}
          {selected > 0 ? `删除所选素材 (${selected})` : "删除所选素材"}
        </button>
        <button type="button" disabled={state.undoStack.length === 0 || editingBlocked} onClick={workbench.undo}>
          {iconUndo213}
          撤销
        </button>
      </div>
      <CardArea workbench={workbench} state={state} conditions={conditions} />
      {editing && <ExportQueue workbench={workbench} state={state} conditions={conditions} />}
    </main>
  );
}
