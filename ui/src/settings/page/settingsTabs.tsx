import type { ReactElement } from "react";
import { Activity, AudioLines, Gamepad2, Info, Keyboard, Palette, Radio, RefreshCw, SlidersHorizontal } from "lucide-react";

export type SettingsTabId =
  | "appearance"
  | "playback"
  | "shortcuts"
  | "controllers"
  | "audio"
  | "timecode"
  | "diagnostics"
  | "updates"
  | "about";

/** The settings page's tabs, in the order of its navigation column. */
export const settingsTabs: ReadonlyArray<{ id: SettingsTabId; label: string; icon: ReactElement }> = [
  { id: "appearance", label: "外观与工作区", icon: <Palette size={17} /> },
  { id: "playback", label: "播放与默认值", icon: <SlidersHorizontal size={17} /> },
  { id: "shortcuts", label: "全部快捷键", icon: <Keyboard size={17} /> },
  { id: "controllers", label: "USB / 蓝牙控制器", icon: <Gamepad2 size={17} /> },
  { id: "audio", label: "音频与通道路由", icon: <AudioLines size={17} /> },
  { id: "timecode", label: "MTC / LTC 接口", icon: <Radio size={17} /> },
  { id: "diagnostics", label: "设备诊断", icon: <Activity size={17} /> },
  { id: "updates", label: "软件更新", icon: <RefreshCw size={17} /> },
  { id: "about", label: "关于与版权", icon: <Info size={17} /> },
];
