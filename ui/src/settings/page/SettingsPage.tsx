import { ArrowLeft, RotateCcw, Save, SlidersHorizontal } from "lucide-react";
import { useState, type ReactNode } from "react";
import type { DeviceInventory, WorkspaceStatus } from "../../native/records";
import { checkSettings } from "../checkSettings";
import { copySettings, defaultSettings, type Settings } from "../../native/Settings";
import { ControllerPanel, type ControllerControl } from "../panels/ControllerPanel";
import { ShortcutPanel } from "../panels/ShortcutPanel";
import { UpdatePanel, type UpdatePanelProps } from "../panels/UpdatePanel";
import { AboutTab } from "./AboutTab";
import { AppearanceTab } from "./AppearanceTab";
import { AudioTab } from "./AudioTab";
import { DiagnosticsTab } from "./DiagnosticsTab";
import { PlaybackTab } from "./PlaybackTab";
import { settingsTabs, type SettingsTabId } from "./settingsTabs";
import type { TabProps } from "./TabProps";
import type { StatusSource } from "../../state/useLiveStatus";
import { TimecodeTab } from "./TimecodeTab";

const iconArrowLeft = <ArrowLeft size={15} />;
const iconSave = <Save size={15} />;
const iconRotate = <RotateCcw size={14} />;
const iconSliders = <SlidersHorizontal size={18} />;

export const playingNotice = "请先停止播放，再应用设置。当前音频继续播放。";

/** What the workbench gives the settings page. */
export interface SettingsPageProps {
  /** The tab asked for when the page was opened; the page starts on it. */
  requestedTab: string;
  draft: Settings;
  onDraftChange(draft: Settings): void;
  onApply(): void;
  onBack(): void;
  onRefreshDevices(): void;
  inventory: DeviceInventory;
  status: WorkspaceStatus | null;
  /** The latest status reply, for the counters that follow every poll. */
  statusSource: StatusSource;
  longOperation: boolean;
  inShell: boolean;
  showFailure(failure: unknown): void;
  controllerControl: ControllerControl;
  updatePanel: UpdatePanelProps;
}

function knownTab(tab: string): SettingsTabId {
  return settingsTabs.some((entry) => entry.id === tab) ? (tab as SettingsTabId) : "appearance";
}

/** The editor of the settings draft: title bar, tab navigation and the selected tab. */
export function SettingsPage(props: SettingsPageProps) {
  const { draft, onDraftChange, longOperation, inShell } = props;
  const [tab, setTab] = useState<SettingsTabId>(() => knownTab(props.requestedTab));
  const message = checkSettings(draft);
  const playing = props.status?.audio?.playing === true;
  const applyDisabled = longOperation || message !== null || playing || !inShell;
  const tabProps: TabProps = {
    draft,
    onDraftChange,
    inventory: props.inventory,
    status: props.status,
    statusSource: props.statusSource,
    inShell,
    onRefreshDevices: props.onRefreshDevices,
    showFailure: props.showFailure,
  };
  return (
    <main className="settings-page">
      <div className="settings-title">
        <div>
          <div className="eyebrow">MAKE IT YOUR WORKSPACE</div>
          <h1>
            设置<span>适合你的每一场现场。</span>
          </h1>
        </div>
        <div>
          <button type="button" className="subtle-btn" onClick={props.onBack}>
            {iconArrowLeft}
            返回演出
          </button>
          <button type="button" className="primary-btn" disabled={applyDisabled} onClick={props.onApply}>
            {iconSave}
            {longOperation ? "正在应用…" : "保存并应用"}
          </button>
        </div>
      </div>
      <div className="settings-layout">
        <nav className="settings-nav" aria-label="设置分类">
          {settingsTabs.map((entry) => (
            <button
              key={entry.id}
              type="button"
              className={entry.id === tab ? "selected" : undefined}
              aria-current={entry.id === tab ? "page" : undefined}
              onClick={() => setTab(entry.id)}
            >
              {entry.icon}
              {entry.label}
            </button>
          ))}
          <div className="settings-tip">
            {iconSliders}
            <strong>
              你的工作方式，
              <br />
              由你定义。
            </strong>
            <p>外观可即时预览。保存后，播放、路由和接口设置会在本机持久保留。</p>
          </div>
          <button type="button" className="reset-default" onClick={() => onDraftChange(copySettings(defaultSettings))}>
            {iconRotate}
            恢复默认草稿
          </button>
        </nav>
        <section className="settings-body" aria-label={settingsTabs.find((entry) => entry.id === tab)!.label}>
          {message !== null && (
            <div className="settings-validation" role="alert">
              {message}
            </div>
          )}
          {playing && <div className="settings-validation">{playingNotice}</div>}
          {renderTab(tab, tabProps, props)}
          <footer className="settings-footer">
            {inShell ? "设置保存至本机应用配置文件，保留上一份备份。" : "浏览器只预览界面；设备设置需在桌面端应用。"}
          </footer>
        </section>
      </div>
    </main>
  );
}

function renderTab(tab: SettingsTabId, tabProps: TabProps, page: SettingsPageProps): ReactNode {
  switch (tab) {
    case "appearance":
      return <AppearanceTab {...tabProps} />;
    case "playback":
      return <PlaybackTab {...tabProps} />;
    case "shortcuts":
      return <ShortcutPanel settings={tabProps.draft} onChange={tabProps.onDraftChange} />;
    case "controllers":
      return <ControllerPanel settings={tabProps.draft} onChange={tabProps.onDraftChange} control={page.controllerControl} />;
    case "audio":
      return <AudioTab {...tabProps} />;
    case "timecode":
      return <TimecodeTab {...tabProps} />;
    case "diagnostics":
      return <DiagnosticsTab {...tabProps} />;
    case "updates":
      return <UpdatePanel {...page.updatePanel} />;
    case "about":
      return <AboutTab />;
  }
}
