import { ClipboardPaste, Copy, FolderOpen, Palette, Pencil, Play, Plus, Scissors, Settings2, StickyNote, Trash2 } from "lucide-react";
import { useEffect, useRef, type ReactNode } from "react";
import type { WorkbenchConditions } from "../state/conditions";
import type { Workbench } from "../state/Workbench";
import type { CueMenuRecord, WorkbenchState } from "../state/WorkbenchState";

// Icons drawn once: the same element on every render is skipped by the reconciler.
const iconClipboardPaste14 = <ClipboardPaste size={14} />;
const iconCopy14 = <Copy size={14} />;
const iconFolderOpen14 = <FolderOpen size={14} />;
const iconPalette14 = <Palette size={14} />;
const iconPencil14 = <Pencil size={14} />;
const iconPlay14 = <Play size={14} />;
const iconPlus14 = <Plus size={14} />;
const iconScissors14 = <Scissors size={14} />;
const iconSettings214 = <Settings2 size={14} />;
const iconStickyNote14 = <StickyNote size={14} />;
const iconTrash214 = <Trash2 size={14} />;

interface CueMenuProps {
  workbench: Workbench;
  state: WorkbenchState;
  conditions: WorkbenchConditions;
  menu: CueMenuRecord;
}

interface ItemProps {
  icon?: ReactNode;
  disabled?: boolean;
  onSelect?: () => void;
  children: ReactNode;
  close: () => void;
}

function Item({ icon, disabled = false, onSelect, children, close }: ItemProps) {
  return (
    <button
      type="button"
      role="menuitem"
      disabled={disabled}
      onClick={() => {
        close();
        onSelect?.();
      }}
    >
      {icon}
      {children}
    </button>
  );
}

/** The menu of a card or of the empty card area. */
export function CueMenu({ workbench, state, conditions, menu }: CueMenuProps) {
  const ref = useRef<HTMLDivElement>(null);
  const close = workbench.closeMenu;

  useEffect(() => {
    const onPointer = (event: PointerEvent) => {
      if (!ref.current?.contains(event.target as Node)) close();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.code === "Escape") close();
    };
    window.addEventListener("pointerdown", onPointer, true);
    window.addEventListener("keydown", onKey, true);
    return () => {
      window.removeEventListener("pointerdown", onPointer, true);
      window.removeEventListener("keydown", onKey, true);
    };
  }, [close]);

  const { editingBlocked, engineUnavailable, targetGroup } = conditions;
  const cue = menu.key === 0 ? null : state.cues.find((item) => item.key === menu.key);
  const canPaste = targetGroup !== null && state.cueClipboard.length > 0 && !editingBlocked;
  const pickBlocked = !workbench.inShell || editingBlocked;
  const endAction = (looped: boolean, followNext: boolean) => () =>
    workbench.updateSelectedCue({ looped, followNext });
  const count = state.selection.length;

  return (
    <div ref={ref} className="cue-menu" role="menu" aria-label="素材操作" style={{ left: menu.x, top: menu.y }}>
      <Item icon={iconClipboardPaste14} disabled={!canPaste} onSelect={workbench.pasteCues} close={close}>
        粘贴 Cue 到当前分类
      </Item>
      {cue === null || cue === undefined ? (
        <>
          <strong>音频素材</strong>
          <Item icon={iconPlus14} disabled={pickBlocked} onSelect={() => void workbench.pickFiles()} close={close}>
            添加音频素材
          </Item>
          <Item icon={iconFolderOpen14} disabled={pickBlocked} onSelect={() => void workbench.pickFolder()} close={close}>
            导入文件夹
          </Item>
          <Item icon={iconSettings214} onSelect={() => workbench.openSettings()} close={close}>
            工作区设置
          </Item>
        </>
      ) : (
        <>
          <strong>{cue.name}</strong>
          <Item icon={iconCopy14} disabled={count === 0} onSelect={workbench.copyCues} close={close}>
            复制所选 Cue
          </Item>
          <Item icon={iconStickyNote14} disabled={editingBlocked} onSelect={() => workbench.openCueTextDialog(cue, "note")} close={close}>
            编辑演出备注
          </Item>
          <Item icon={iconPencil14} disabled={editingBlocked} onSelect={() => workbench.openCueTextDialog(cue, "name")} close={close}>
            重命名素材
          </Item>
          <Item icon={iconPalette14} disabled={editingBlocked} onSelect={workbench.openInspector} close={close}>
            自定义颜色
          </Item>
          <Item
            icon={iconPlay14}
            disabled={engineUnavailable}
            onSelect={() => {
              const focused = workbench.conditions().focusedCue;
              if (focused) workbench.launch(focused);
            }}
            close={close}
          >
            播放
          </Item>
          <Item disabled={editingBlocked} onSelect={endAction(false, false)} close={close}>
            单曲停止
          </Item>
          <Item disabled={editingBlocked} onSelect={endAction(true, false)} close={close}>
            单曲循环
          </Item>
          <Item disabled={editingBlocked} onSelect={endAction(false, true)} close={close}>
            播放下一个
          </Item>
          <Item icon={iconSettings214} onSelect={workbench.openInspector} close={close}>
            素材属性
          </Item>
          <Item icon={iconScissors14} onSelect={() => workbench.setPage("edit")} close={close}>
            剪切 / 分割 / 合并
          </Item>
          <Item icon={iconTrash214} disabled={editingBlocked} onSelect={workbench.deleteSelection} close={close}>
            {count > 1 ? `删除所选 ${count} 项` : "删除素材"}
          </Item>
        </>
      )}
    </div>
  );
}
