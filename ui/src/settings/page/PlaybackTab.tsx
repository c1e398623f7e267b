import { Keyboard } from "lucide-react";
import type { PlaybackSettings } from "../../native/Settings";
import { DraftNumberInput } from "./DraftNumberInput";
import { withSection } from "./draftEdit";
import { SectionIntro, SettingCard } from "./SettingCard";
import { SettingField } from "./SettingField";
import type { TabProps } from "./TabProps";
import { ToggleRow } from "./ToggleRow";

const iconKeyboard = <Keyboard size={23} />;

const fadeFields: ReadonlyArray<readonly [keyof PlaybackSettings & ("fadeSeconds" | "defaultFadeIn" | "defaultFadeOut"), string]> = [
  ["fadeSeconds", "手动渐停 / 秒"],
  ["defaultFadeIn", "新 Cue 默认渐入 / 秒"],
  ["defaultFadeOut", "新 Cue 默认渐出 / 秒"],
];

export function PlaybackTab({ draft, onDraftChange }: TabProps) {
  const playback = draft.playback;
  const setPlayback = (patch: Partial<PlaybackSettings>) => onDraftChange(withSection(draft, "playback", patch));
  return (
    <>
      <SectionIntro icon={iconKeyboard} title="把常用操作，变成肌肉记忆。" text="停止直接回到入点，可再次 GO；已取消紧急停止和复位模式。" />
      <SettingCard title="播放偏好">
        <SettingField label={`默认主音量 · ${Math.round(playback.volume * 100)}%`}>
          <input
            type="range"
            min={0}
            max={100}
            step={1}
            value={Math.round(playback.volume * 100)}
            onChange={(event) => setPlayback({ volume: Number(event.currentTarget.value) / 100 })}
          />
        </SettingField>
        <div className="settings-pair">
          {fadeFields.map(([field, label]) => (
            <SettingField key={field} label={label}>
              <DraftNumberInput value={playback[field]} min={0} max={30} step={0.1} write={(value) => setPlayback({ [field]: value })} />
            </SettingField>
          ))}
        </div>
        <ToggleRow text="点击卡片主体立即播放" on={draft.ui.cardLaunch} set={(cardLaunch) => onDraftChange(withSection(draft, "ui", { cardLaunch }))} />
        <ToggleRow text="启动时恢复上次工程" on={playback.restoreShow} set={(restoreShow) => setPlayback({ restoreShow })} />
        <ToggleRow text="自动保存工程编排" on={playback.autosave} set={(autosave) => setPlayback({ autosave })} />
      </SettingCard>
    </>
  );
}
