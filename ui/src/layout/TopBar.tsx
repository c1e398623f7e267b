import { Grid2x2, Radio, Scissors, Settings2 } from "lucide-react";
import type { LayoutProps } from "../state/Workbench";
import { versionText } from "../common/version";
import { engineBadgeText } from "./texts";

// Icons drawn once: the same element on every render is skipped by the reconciler.
const iconGrid2x215 = <Grid2x2 size={15} />;
const iconRadio15 = <Radio size={15} />;
const iconScissors15 = <Scissors size={15} />;
const iconSettings215 = <Settings2 size={15} />;

export function TopBar({ workbench, state, conditions }: LayoutProps) {
  const projectName =
    state.page === "settings" ? conditions.interfaceSettings.projectName : (state.showName ?? state.applied.ui.projectName);
  const playing = conditions.audioStatus?.playing === true;
  return (
    <header className="topbar">
      <div className="wordmark" aria-label="VQK LUMETRA">
        <img src="/brand/vqk-logo-dark.svg" alt="VQK LUMETRA" />
      </div>
      <div className="project-title">
        <span className="project-dot" />
        <span>{projectName}</span>
        <span className="project-divider">/</span>
        <span>本地工作区</span>
      </div>
      <nav className="app-nav" aria-label="工作区">
        <button
          type="button"
          aria-label="演出工作台"
          className={state.page === "show" ? "active" : undefined}
          onClick={() => workbench.setPage("show")}
        >
          {iconGrid2x215}
          演出
        </button>
        <button
          type="button"
          aria-label="音频编辑"
          className={state.page === "edit" ? "active" : undefined}
          onClick={() => workbench.setPage("edit")}
        >
          {iconScissors15}
          剪辑
        </button>
        <button type="button" aria-label="时间码接口" disabled={conditions.restoring} onClick={() => workbench.openSettings("timecode")}>
          {iconRadio15}
          时间码
        </button>
      </nav>
      <div className={playing ? "engine-badge live" : "engine-badge"}>
        <i />
        {engineBadgeText(conditions.audioStatus, conditions.loadedCue)}
      </div>
      <button type="button" className="top-settings" disabled={conditions.restoring} onClick={() => workbench.openSettings("appearance")}>
        {iconSettings215}
        设置
      </button>
      <span className="build-tag">v{versionText}</span>
    </header>
  );
}
