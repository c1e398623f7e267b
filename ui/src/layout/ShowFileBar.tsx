import { Copy, FileAudio, FolderOpen, Save } from "lucide-react";
import { fileName } from "../common/fileName";

// Icons drawn once: the same element on every render is skipped by the reconciler.
const iconCopy15 = <Copy size={15} />;
const iconFileAudio18 = <FileAudio size={18} />;
const iconFolderOpen15 = <FolderOpen size={15} />;
const iconSave15 = <Save size={15} />;

export interface ShowFileBarProps {
  path: string | null;
  loadDisabled: boolean;
  saveDisabled: boolean;
  working: boolean;
  onLoad: () => void;
  onSave: () => void;
  onSaveAs: () => void;
}

export function ShowFileBar({ path, loadDisabled, saveDisabled, working, onLoad, onSave, onSaveAs }: ShowFileBarProps) {
  return (
    <section className="show-file-bar" aria-label="演出文件" aria-busy={working}>
      <div className="show-file-identity">
        <span className="show-file-symbol">
          {iconFileAudio18}
        </span>
        <span className="show-file-label">演出文件</span>
        <strong title={path ?? "请先保存演出文件"}>{path ? fileName(path) : "尚未另存的演出"}</strong>
      </div>
      <span className="show-file-hint">{working ? "正在处理演出文件…" : "保存编排与剪辑，音频保留原路径"}</span>
      <div className="show-file-buttons">
        <button type="button" disabled={loadDisabled} onClick={onLoad}>
          {iconFolderOpen15}
          加载演出
        </button>
        <button type="button" className="show-file-save" disabled={saveDisabled} onClick={onSave}>
          {iconSave15}
          保存演出
        </button>
        <button type="button" disabled={saveDisabled} onClick={onSaveAs}>
          {iconCopy15}
          演出另存为
        </button>
      </div>
    </section>
  );
}
