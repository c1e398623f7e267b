import { Check, Palette } from "lucide-react";
import type { CSSProperties } from "react";
import { defaultCuePalette } from "../../common/defaultCuePalette";
import { effectivePalette } from "../../show/palettes";
import type { CardSize } from "../../native/Settings";
import { withSection } from "./draftEdit";
import { SectionIntro, SettingCard } from "./SettingCard";
import { SettingField } from "./SettingField";
import type { TabProps } from "./TabProps";
import { ToggleRow } from "./ToggleRow";

const iconPalette = <Palette size={23} />;
const iconCheck = <Check size={12} />;

export const accentPresets: ReadonlyArray<readonly [string, string]> = [
  ["紫罗兰", "#a696ff"],
  ["薄荷绿", "#69d6c3"],
  ["日落橙", "#f3b664"],
  ["电光蓝", "#76b9f0"],
  ["莓果粉", "#ed92b4"],
];

const cardSizes: ReadonlyArray<readonly [CardSize, string]> = [
  ["small", "小图标"],
  ["medium", "中图标"],
  ["large", "大图标"],
  ["list", "列表"],
];

const fontSizes = [10, 11, 12, 13, 14, 16, 18];

function ColorControl({ label, value, set }: { label: string; value: string; set(value: string): void }) {
  return (
    <SettingField label={label}>
      <div className="color-control">
        <input type="color" aria-label={label} value={value} onChange={(event) => set(event.currentTarget.value.toLowerCase())} />
        <code>{value}</code>
      </div>
    </SettingField>
  );
}

export function AppearanceTab({ draft, onDraftChange }: TabProps) {
  const ui = draft.ui;
  const setUi = (patch: Partial<typeof ui>) => onDraftChange(withSection(draft, "ui", patch));
  const palette = effectivePalette(ui.palette);
  return (
    <>
      <SectionIntro icon={iconPalette} title="外观与工作区" text="定制工作区、卡片和你最顺手的信息密度。" />
      <SettingCard title="工作区身份">
        <SettingField label="工程名称">
          <input value={ui.projectName} maxLength={80} onChange={(event) => setUi({ projectName: event.currentTarget.value })} />
        </SettingField>
        <div className="settings-pair">
          <ColorControl label="强调色" value={ui.accent} set={(accent) => setUi({ accent })} />
          <ColorControl label="工作区底色" value={ui.background} set={(background) => setUi({ background })} />
        </div>
        <div className="preset-row">
          {accentPresets.map(([name, colour]) => (
            <button key={colour} type="button" style={{ "--swatch": colour } as CSSProperties} onClick={() => setUi({ accent: colour })}>
              <i />
              {name}
              {ui.accent === colour && iconCheck}
            </button>
          ))}
        </div>
      </SettingCard>
      <SettingCard title="显示与密度">
        <div className="settings-pair">
          <SettingField label="素材显示方式（自动适应窗口）">
            <select aria-label="素材默认视图" value={ui.cardSize} onChange={(event) => setUi({ cardSize: event.currentTarget.value as CardSize })}>
              {cardSizes.map(([size, text]) => (
                <option key={size} value={size}>
                  {text}
                </option>
              ))}
            </select>
          </SettingField>
          <SettingField label="界面基础字号">
            <select value={ui.fontSize} onChange={(event) => setUi({ fontSize: Number(event.currentTarget.value) })}>
              {fontSizes.map((size) => (
                <option key={size} value={size}>
                  {size}
                </option>
              ))}
            </select>
          </SettingField>
        </div>
        <ToggleRow text="显示双声道波形" on={ui.showWaveform} set={(showWaveform) => setUi({ showWaveform })} />
        <ToggleRow text="显示剩余时间" on={ui.showRemaining} set={(showRemaining) => setUi({ showRemaining })} />
        <ToggleRow text="紧凑卡片" on={ui.compact} set={(compact) => setUi({ compact })} />
        <h4>Cue 默认调色盘</h4>
        <p className="setting-help">自动卡片按顺序使用彩虹渐变；右键素材 → 自定义颜色可单独覆盖，已选颜色随演出保存。</p>
        <button type="button" className="subtle-btn" onClick={() => setUi({ palette: [...defaultCuePalette] })}>
          恢复鲜艳彩虹色盘
        </button>
        <div className="palette-colors">
          {palette.map((colour, index) => (
            <label key={index}>
              <input
                type="color"
                aria-label={`Cue 颜色 ${index + 1}`}
                value={colour}
                onChange={(event) => {
                  const next = [...palette];
                  next[index] = event.currentTarget.value.toLowerCase();
                  setUi({ palette: next });
                }}
              />
              {index + 1}
            </label>
          ))}
        </div>
      </SettingCard>
    </>
  );
}
