import { Bluetooth, CircleDot, Radio, RotateCcw, Usb, X } from "lucide-react";
import { useEffect, useRef } from "react";
import { controllerCatalog, effectiveBindings } from "../../controllers/controllerCatalog";
import { controllerPreset } from "../../controllers/controllerPreset";
import { chordLabel } from "../../keys/chordLabel";
import type { ControllerEventRecord, MediaBridgeState } from "../../state/WorkbenchState";
import { SectionIntro, SettingCard } from "../page/SettingCard";
import { SettingField } from "../page/SettingField";
import type { ControllerSettings, Settings } from "../../native/Settings";

/** What the workbench lends the controller editor: learning, the receive test and the media-controls state. */
export interface ControllerControl {
  learning: string | null;
  onLearning(action: string | null): void;
  testing: boolean;
  onTesting(testing: boolean): void;
  recent: readonly ControllerEventRecord[];
  bridge: MediaBridgeState;
}

export interface ControllerPanelProps {
  settings: Settings;
  onChange(settings: Settings): void;
  control: ControllerControl;
}

const volumeSteps = [1, 2, 5, 10, 20];
const debounceTimes = [80, 120, 180, 250, 400, 600, 1000];
const presets = [
  ["media", "通用媒体遥控器"],
  ["page", "PageUp / PageDown 翻页笔"],
  ["arrows", "司仪宝 / 左右键"],
  ["vertical", "上下键翻页笔"],
] as const;
const labels = new Map(controllerCatalog.map((row) => [row.id, row.label]));

const iconBluetooth = <Bluetooth />;
const iconReset = <RotateCcw size={13} />;
const iconRemove = <X size={11} />;

/** A menu of fixed values; a stored value outside the list is shown as one more option. */
function ValueMenu({ label, name, value, values, unit, set }: {
  label: string; name: string; value: number; values: number[]; unit: string; set(value: number): void;
}) {
  const shown = values.includes(value) ? values : [...values, value].sort((a, b) => a - b);
  return (
    <SettingField label={label}>
      <select aria-label={name} value={value} onChange={(event) => set(Number(event.currentTarget.value))}>
        {shown.map((option) => (
          <option key={option} value={option}>{`${option}${unit}`}</option>
        ))}
      </select>
    </SettingField>
  );
}

function Switch({ text, name, on, set }: { text: string; name: string; on: boolean; set(on: boolean): void }) {
  return (
    <label className="switch-field">
      <span>{text}</span>
      <input type="checkbox" role="switch" aria-label={name} checked={on} onChange={(event) => set(event.currentTarget.checked)} />
    </label>
  );
}

function Overview({ bridge }: { bridge: MediaBridgeState }) {
  const detail = bridge.error ?? (bridge.interface !== "" ? bridge.interface : "播放 / 暂停 / 上一曲 / 下一曲 / 停止");
  return (
    <div className="controller-overview">
      <div><Usb /><strong>USB / 2.4G 接收器</strong><span>标准键盘与翻页按键</span></div>
      <div><Bluetooth /><strong>蓝牙 HID</strong><span>配对后使用相同映射</span></div>
      <div><Radio /><strong>{bridge.connected ? "系统媒体接口就绪" : "系统媒体接口未启用"}</strong><span>{detail}</span></div>
    </div>
  );
}

function eventText(entry: ControllerEventRecord): string {
  if (entry.learned) return "已学习";
  return entry.action !== null ? (labels.get(entry.action) ?? entry.action) : "仅检测 / 未映射";
}

/** The controllers tab: switches, presets, learned keys and the receive test. */
export function ControllerPanel({ settings, onChange, control }: ControllerPanelProps) {
  const controllers = settings.controllers;
  const set = (patch: Partial<ControllerSettings>) => onChange({ ...settings, controllers: { ...controllers, ...patch } });
  const setBindings = (bindings: Record<string, string[]>) => {
    control.onLearning(null);
    set({ bindings });
  };
  const effective = effectiveBindings(controllers);

  // Learning and the receive test never outlive the tab.
  const latest = useRef(control);
  latest.current = control;
  useEffect(
    () => () => {
      latest.current.onLearning(null);
      latest.current.onTesting(false);
    },
    [],
  );

  const learningLabel = control.learning === null ? null : labels.get(control.learning);
  return (
    <>
      <SectionIntro
        icon={iconBluetooth}
        title="USB / 蓝牙控制器"
        text="连接翻页笔、司仪宝、媒体遥控器或键盘。支持标准 HID 按键和系统媒体控制；先在系统中完成蓝牙配对，USB 接收器直接连接电脑。"
      />
      <Overview bridge={control.bridge} />
      <SettingCard title="控制方式">
        <Switch text="启用 USB / 蓝牙控制" name="启用 USB / 蓝牙控制" on={controllers.enabled} set={(enabled) => set({ enabled })} />
        <Switch text="后台接收系统媒体控制" name="后台接收系统媒体控制" on={controllers.backgroundMedia} set={(backgroundMedia) => set({ backgroundMedia })} />
        <Switch text="上一曲 / 下一曲后立即播放" name="切曲后立即播放" on={controllers.trackChangePlay} set={(trackChangePlay) => set({ trackChangePlay })} />
        <div className="settings-pair">
          <ValueMenu label="节目音量步进" name="控制器音量步进" value={controllers.volumeStep} values={volumeSteps} unit="%" set={(volumeStep) => set({ volumeStep })} />
          <ValueMenu label="按键防连击" name="控制器防连击" value={controllers.debounceMs} values={debounceTimes} unit=" ms" set={(debounceMs) => set({ debounceMs })} />
        </div>
        <p className="setting-note">
          普通翻页/键盘按键仅在播放器前台有效。后台选项用于系统媒体键，不拦截其他软件的普通按键。输入文字时不触发节目，学习和设置测试期间也不会播放。控制器映射优先于同名普通快捷键。
        </p>
      </SettingCard>
      <SettingCard title="快速适配">
        <div className="controller-presets">
          {presets.map(([name, text]) => (
            <button type="button" key={name} onClick={() => setBindings(controllerPreset(name))}>{text}</button>
          ))}
        </div>
        <p className="setting-note">
          预设覆盖本页映射。不同型号可能发送不同按键，可按下方“学习”直接绑定；一个操作最多保留四个按键。硬件原生音量键在部分系统会直接调节系统音量，需要调节节目音量时可将设备改为普通按键后学习。
        </p>
      </SettingCard>
      <div className="setting-card">
        <div className="shortcut-heading">
          <h3>按键学习与映射</h3>
          <button type="button" onClick={() => setBindings({})}>
            {iconReset}
            恢复媒体键默认值
          </button>
        </div>
        <div className="controller-mapping">
          {controllerCatalog.map((row) => {
            const keys = effective.get(row.id) ?? [];
            const learning = control.learning === row.id;
            return (
              <div className={learning ? "controller-row is-learning" : "controller-row"} key={row.id}>
                <span>{row.label}</span>
                <div className="controller-chips">
                  {keys.length === 0 && <span className="muted">未绑定</span>}
                  {keys.map((key) => (
                    <span className="controller-chip" key={key}>
                      {chordLabel(key)}
                      <button
                        type="button"
                        aria-label={`移除${row.label}按键 ${key}`}
                        onClick={() => set({ bindings: { ...controllers.bindings, [row.id]: keys.filter((other) => other !== key) } })}
                      >
                        {iconRemove}
                      </button>
                    </span>
                  ))}
                </div>
                <button
                  type="button"
                  className={learning ? "primary-btn" : undefined}
                  aria-label={`学习控制器 ${row.label}`}
                  onClick={() => control.onLearning(learning ? null : row.id)}
                >
                  {learning ? "取消学习" : "学习"}
                </button>
              </div>
            );
          })}
        </div>
        {learningLabel !== null && learningLabel !== undefined && (
          <div className="controller-learning" role="status">
            <CircleDot size={16} />
            请按一下设备上的按钮：{learningLabel}。本次只学习，不执行播放；已有同操作映射保留。
          </div>
        )}
      </div>
      <div className="setting-card">
        <div className="shortcut-heading">
          <h3>真实按键接收测试</h3>
          <button type="button" aria-pressed={control.testing} onClick={() => control.onTesting(!control.testing)}>
            {control.testing ? "结束接收测试" : "开始接收测试"}
          </button>
        </div>
        <p className="setting-note">
          按键记录来自实际窗口或系统媒体事件；这里只检测接收，不执行节目。不显示未经识别的硬件型号，也不把接口就绪当作某个设备已连接。
        </p>
        <ol className="controller-events">
          {control.recent.length === 0 && <li className="muted">尚未接收到按键。开始测试后按下设备按钮。</li>}
          {control.recent.map((entry) => (
            <li key={`${entry.at}-${entry.chord}-${entry.source}`}>
              <code>{chordLabel(entry.chord)}</code>
              <span>{entry.source === "system" ? "系统媒体键" : "HID / 键盘"}</span>
              <span>{eventText(entry)}</span>
            </li>
          ))}
        </ol>
      </div>
    </>
  );
}
