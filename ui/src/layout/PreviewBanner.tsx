import { Activity } from "lucide-react";

// Icons drawn once: the same element on every render is skipped by the reconciler.
const iconActivity14 = <Activity size={14} />;

/** Shown outside the desktop shell, where no native side answers. */
export function PreviewBanner() {
  return (
    <div className="preview-banner">
      {iconActivity14}
      <strong>界面预览</strong>
      <span>未连接原生音频引擎。桌面应用提供真实播放与设备接口。</span>
    </div>
  );
}
