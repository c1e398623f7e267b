import { Upload } from "lucide-react";
import { memo } from "react";

// Icons drawn once: the same element on every render is skipped by the reconciler.
const iconUpload15 = <Upload size={15} />;
const iconUpload32 = <Upload size={32} />;

export function ImportProgress({ text, onCancel }: { text: string; onCancel: () => void }) {
  return (
    <div className="import-progress" role="status">
      {iconUpload15}
      <span>{text}</span>
      <button type="button" onClick={onCancel}>
        取消导入
      </button>
    </div>
  );
}

export function DropOverlay() {
  return (
    <div className="file-drop-overlay">
      <div>
        {iconUpload32}
        <strong>松开以导入音频</strong>
        <span>音频、视频和文件夹 · 视频自动提取 WAV · 加入当前节目分类</span>
      </div>
    </div>
  );
}

/** The decode warning of the focused cue; drawn again only when the text changes. */
export const DecodeNotice = memo(function DecodeNotice({ warning }: { warning: string }) {
  if (warning === "") return null;
  return (
    <div className="decode-notice">
      <strong>音频读取提示</strong>
      <p>此素材读取时产生了警告。演出前请完整试听；如有异常，请更换可靠源文件。</p>
      <details>
        <summary>查看读取详情</summary>
        <pre>{warning}</pre>
      </details>
    </div>
  );
});
