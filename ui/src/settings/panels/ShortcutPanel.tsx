import { Keyboard, RotateCcw, X } from "lucide-react";
import { useState, type KeyboardEvent } from "react";
import { chordFromEvent } from "../../keys/chordFromEvent";
import { chordLabel } from "../../keys/chordLabel";
import { shortcutCatalog, type ShortcutCatalogRow } from "../../shortcuts/shortcutCatalog";
import { effectiveShortcuts } from "../../shortcuts/shortcutMap";
import { SectionIntro } from "../page/SettingCard";
import type { Settings } from "../../native/Settings";

export interface ShortcutPanelProps {
  settings: Settings;
  onChange(settings: Settings): void;
}

const groups = [...new Set(shortcutCatalog.map((row) => row.group))];
const iconKeyboard = <Keyboard />;
const iconReset = <RotateCcw size={13} />;
const iconClear = <X size={13} />;

/** The shortcuts tab: every catalog action with its key, recorded by pressing it in the field. */
export function ShortcutPanel({ settings, onChange }: ShortcutPanelProps) {
  const [recording, setRecording] = useState<string | null>(null);
  const map = effectiveShortcuts(settings);
  const bind = (id: string, chord: string | null) => onChange({ ...settings, shortcuts: { ...settings.shortcuts, [id]: chord } });
  const reset = () =>
    onChange({ ...settings, shortcuts: {}, playback: { ...settings.playback, playKey: "Space", stopKey: "KeyS", fadeKey: "KeyF" } });

  function record(event: KeyboardEvent<HTMLInputElement>, row: ShortcutCatalogRow): void {
    event.preventDefault();
    event.stopPropagation();
    const chord = chordFromEvent(event);
    if (chord === null) return;
    bind(row.id, chord);
    setRecording(null);
    event.currentTarget.blur();
  }

  return (
    <>
      <SectionIntro
        icon={iconKeyboard}
        title="全部快捷键"
        text="点击键位后直接按下组合键。Mod 在 Windows 为 Ctrl，在 macOS 为 ⌘；输入文字或录入键位时不触发演出操作，系统保留组合键由操作系统优先处理。"
      />
      <div className="shortcut-heading">
        <span>共 {shortcutCatalog.length} 个可配置操作 · 支持单键、功能键及组合键</span>
        <button type="button" onClick={reset}>
          {iconReset}
          恢复默认快捷键
        </button>
      </div>
      {groups.map((group) => (
        <div className="setting-card" key={group}>
          <h3>{group}</h3>
          <div className="shortcut-grid">
            {shortcutCatalog
              .filter((row) => row.group === group)
              .map((row) => (
                <label className="shortcut-row" key={row.id}>
                  <span>{row.label}</span>
                  <input
                    readOnly
                    aria-label={`快捷键 ${row.label}`}
                    value={recording === row.id ? "请按快捷键…" : chordLabel(map.get(row.id))}
                    onFocus={() => setRecording(row.id)}
                    onBlur={() => setRecording((current) => (current === row.id ? null : current))}
                    onKeyDown={(event) => record(event, row)}
                  />
                  <button type="button" aria-label={`清除快捷键 ${row.label}`} onClick={() => bind(row.id, null)}>
                    {iconClear}
                  </button>
                </label>
              ))}
          </div>
        </div>
      ))}
    </>
  );
}
