import { Folder, FolderPlus, Grid2x2, Headphones, Pencil, Plus } from "lucide-react";
import { useMemo, type CSSProperties } from "react";
import { effectivePalette } from "../show/palettes";
import { allCuesFilter } from "../show/ShowDocument";
import { groupShortName, kiloHertz, twoDigits } from "./texts";
import type { LayoutProps } from "../state/Workbench";

// Icons drawn once: the same element on every render is skipped by the reconciler.
const iconFolder15 = <Folder size={15} />;
const iconFolderPlus15 = <FolderPlus size={15} />;
const iconGrid2x215 = <Grid2x2 size={15} />;
const iconHeadphones15 = <Headphones size={15} />;
const iconPencil13 = <Pencil size={13} />;
const iconPlus14 = <Plus size={14} />;

export function Library({ workbench, state, conditions }: LayoutProps) {
  const { editingBlocked, audioStatus: audio } = conditions;
  const palette = effectivePalette(conditions.interfaceSettings.palette);
  const offline = state.offline.length;
  const counts = useMemo(() => {
    const byGroup = new Map<string, number>();
    for (const cue of state.cues) byGroup.set(cue.group, (byGroup.get(cue.group) ?? 0) + 1);
    return byGroup;
  }, [state.cues]);
  return (
    <nav className="library">
      <div className="panel-heading">
        <span>播放列表</span>
        <button type="button" aria-label="新增分组" disabled={editingBlocked} onClick={() => workbench.openGroupDialog(null)}>
          {iconFolderPlus15}
        </button>
      </div>
      <button
        type="button"
        className={state.groupFilter === allCuesFilter ? "group all selected" : "group all"}
        onClick={() => workbench.setGroupFilter(allCuesFilter)}
      >
        {iconGrid2x215}
        <span>全部 Cue</span>
        <b>{twoDigits(state.cues.length)}</b>
      </button>
      <div className="nav-caption">节目分组</div>
      {state.groups.map((group, index) => (
        <div
          key={group}
          className="group-row"
          style={{ "--group-color": palette[index % palette.length] } as CSSProperties}
        >
          <button
            type="button"
            className={state.groupFilter === group ? "group selected" : "group"}
            onClick={() => workbench.setGroupFilter(group)}
            onDoubleClick={() => workbench.openGroupDialog(group)}
          >
            {iconFolder15}
            <span>{groupShortName(group)}</span>
            <b>{twoDigits(counts.get(group) ?? 0)}</b>
          </button>
          <button type="button" className="group-rename" aria-label={`重命名分组 ${group}`}
            disabled={editingBlocked}
            onClick={() => workbench.openGroupDialog(group)}
          >
            {iconPencil13}
          </button>
        </div>
      ))}
      <button type="button" className="add-group" disabled={editingBlocked} onClick={() => workbench.openGroupDialog(null)}>
        {iconPlus14}
        新建列表
      </button>
      <div className="library-bottom">
        <i className="saved-dot" />
        <div>
          {state.applied.playback.autosave ? "工程自动保存" : "工程自动保存已关闭"}
          <small>{offline > 0 ? `${offline} 条缺失素材已保留引用` : "所有编辑保留原始音频"}</small>
        </div>
      </div>
      <div className="nav-device">
        {iconHeadphones15}
        <div>
          {audio?.device ?? "尚未选择输出"}
          <small>{audio ? `${kiloHertz(audio.outputRate)} kHz · ${audio.outputChannels} CH` : "设置中连接音频设备"}</small>
        </div>
      </div>
    </nav>
  );
}
