import { ArrowDown, ArrowUp, Pencil, Radio, StickyNote, Trash2, Undo2, X } from "lucide-react";
import { cueColor, isAutoColor } from "../show/palettes";
import { isFullRegion } from "../show/region";
import { formatClock } from "../show/showEdits";
import { DecodeNotice } from "./Banners";
import { NumberField } from "./NumberField";
import { twoDigits } from "./texts";
import type { LayoutProps } from "../state/Workbench";
import { useLiveStatus, type StatusSource } from "../state/useLiveStatus";

// Icons drawn once: the same element on every render is skipped by the reconciler.
const iconArrowDown14 = <ArrowDown size={14} />;
const iconArrowUp14 = <ArrowUp size={14} />;
const iconPencil13 = <Pencil size={13} />;
const iconRadio13 = <Radio size={13} />;
const iconStickyNote13 = <StickyNote size={13} />;
const iconTrash214 = <Trash2 size={14} />;
const iconUndo214 = <Undo2 size={14} />;

type EndChoice = "stop" | "loop" | "next";

interface TimecodeClockProps {
  name: string;
  locked: boolean;
  connected: boolean;
  source: StatusSource;
  input: "mtcInput" | "ltcInput";
}

function TimecodeClock({ name, locked, connected, source, input }: TimecodeClockProps) {
  const address = useLiveStatus(source, (status) => status?.timecode?.[input].address);
  return (
    <div className={locked ? "input-clock locked" : "input-clock"}>
      <span>
        <i />
        {name}
        <small>{locked ? "信号已锁定" : connected ? "等待信号" : "未连接"}</small>
      </span>
      <strong className="mono">{address ?? "00:00:00:00"}</strong>
    </div>
  );
}

export function Inspector({ workbench, state, conditions }: LayoutProps) {
  const { focusedCue: cue, editingBlocked, timecodeStatus: timecode } = conditions;
  const index = cue ? state.cues.findIndex((item) => item.key === cue.key) : -1;
  const blocked = !cue || editingBlocked;
  const rangeBlocked = !cue || state.showLock || state.longOperation;
  const rate = cue?.asset.sampleRate ?? 48000;
  const region = cue?.region ?? { start: 0, end: 0, fadeIn: 0, fadeOut: 0 };
  const whole = cue !== null && isFullRegion(region, cue.asset.frames);
  const shownColour = cue ? cueColor(cue, index, conditions.interfaceSettings.palette) : "#000000";
  const endChoice: EndChoice = cue?.looped ? "loop" : cue?.followNext ? "next" : "stop";
  const setRegion = (patch: Partial<typeof region>) => workbench.updateSelectedCue({ region: { ...region, ...patch } });
  const fault = timecode?.midiFault || timecode?.inputFault;
  return (
    <aside className="inspector" id="cue-inspector" aria-label="Cue 参数">
      <div className="panel-heading">
        <span>Cue 参数</span>
        <div className="inspector-heading-actions">
          <span className="mono">{cue ? `#${twoDigits(index + 1)}` : "—"}</span>
          <button
            type="button"
            className="inspector-close"
            aria-label="关闭 Cue 参数"
            title="关闭 Cue 参数"
            onKeyDown={(event) => {
              if (event.key === "Enter" || event.key === " ") event.stopPropagation();
            }}
            onClick={() => {
              workbench.closeInspector();
              document.getElementById("inspector-toggle")?.focus();
            }}
          >
            <X size={14} />
            关闭
          </button>
        </div>
      </div>
      <div className="inspector-content">
        <DecodeNotice warning={cue?.asset.decodeWarning ?? ""} />
        <section className="inspector-section">
          <div className="section-label">基本信息</div>
          <label className="field">
            素材名称
            <input readOnly aria-label="Cue 名称" placeholder="选择一个 Cue" value={cue?.name ?? ""} disabled={!cue} />
          </label>
          <button type="button" className="rename-property" disabled={blocked} onClick={() => workbench.openCueTextDialog(cue, "name")}>
            {iconPencil13}
            重命名素材
          </button>
          {cue?.note && <div className="inspector-cue-note">{cue.note}</div>}
          <button type="button" className="rename-property" disabled={blocked} onClick={() => workbench.openCueTextDialog(cue, "note")}>
            {iconStickyNote13}
            编辑演出备注
          </button>
          {cue?.asset.path && (
            <label className="field">
              音频文件路径
              <input readOnly value={cue.asset.path} title={cue.asset.path} />
            </label>
          )}
          <label className="field">
            节目分组
            <select
              value={cue?.group ?? state.groups[0]}
              disabled={blocked}
              onChange={(event) => workbench.updateSelectedCue({ group: event.currentTarget.value })}
            >
              {state.groups.map((group) => (
                <option key={group} value={group}>
                  {group}
                </option>
              ))}
            </select>
          </label>
          <div className="cue-customize">
            <label>
              卡片颜色
              <input
                type="color"
                aria-label="卡片颜色"
                value={shownColour}
                disabled={blocked}
                onChange={(event) =>
                  workbench.updateSelectedCue({ color: event.currentTarget.value.toLowerCase(), colorMode: "custom" })
                }
              />
            </label>
            <button type="button" disabled={blocked || (cue !== null && isAutoColor(cue))} onClick={() => workbench.updateSelectedCue({ colorMode: "auto" })}>
              恢复彩虹
            </button>
            <button type="button" aria-label="Cue 上移" disabled={blocked} onClick={() => workbench.moveFocusedCue(-1)}>
              {iconArrowUp14}
            </button>
            <button type="button" aria-label="Cue 下移" disabled={blocked} onClick={() => workbench.moveFocusedCue(1)}>
              {iconArrowDown14}
            </button>
            <button type="button" aria-label="删除 Cue" disabled={blocked} onClick={workbench.removeFocusedCue}>
              {iconTrash214}
            </button>
          </div>
        </section>
        <section className="inspector-section">
          <div className="section-label">
            播放范围
            <span>OUT 独占 · 可拖动波形手柄</span>
          </div>
          <div className="field numeric">
            <span>
              <i className="in-dot" />
              IN 入点
              <span className="boundary-time mono">{formatClock(region.start, rate)}</span>
            </span>
            <NumberField label="IN 采样帧" value={region.start} min={0} disabled={blocked} onCommit={(start) => setRegion({ start })} />
          </div>
          <div className="field numeric">
            <span>
              <i className="out-dot" />
              OUT 出点
              <span className="boundary-time mono">{formatClock(region.end, rate)}</span>
            </span>
            <NumberField label="OUT 采样帧" value={region.end} min={1} disabled={blocked} onCommit={(end) => setRegion({ end })} />
          </div>
          <div className="set-markers">
            <button type="button" disabled={blocked} onClick={() => workbench.setMarkerAtCursor("start")}>
              游标 → IN
            </button>
            <button type="button" disabled={blocked} onClick={() => workbench.setMarkerAtCursor("end")}>
              游标 → OUT
            </button>
          </div>
        </section>
        <section className="inspector-section range-restore-section">
          <button
            type="button"
            className="restore-full-btn"
            disabled={rangeBlocked || whole}
            onClick={workbench.resetRegion}
          >
            {iconUndo214}
            恢复默认入出点（整段）
          </button>
          <small>原文件始终保留 · 拖动松手后保存一次 · 可撤销</small>
        </section>
        <section className="inspector-section">
          <div className="section-label">淡化 / FADE</div>
          <div className="fade-fields">
            <label className="field">
              渐入 / 秒
              <NumberField
                label="渐入秒数"
                value={region.fadeIn / rate}
                min={0}
                step={0.01}
                disabled={blocked}
                onCommit={(seconds) => {
                  const fadeIn = Math.round(seconds * rate);
                  return fadeIn === region.fadeIn || setRegion({ fadeIn });
                }}
              />
            </label>
            <label className="field">
              渐出 / 秒
              <NumberField
                label="渐出秒数"
                value={region.fadeOut / rate}
                min={0}
                step={0.01}
                disabled={blocked}
                onCommit={(seconds) => {
                  const fadeOut = Math.round(seconds * rate);
                  return fadeOut === region.fadeOut || setRegion({ fadeOut });
                }}
              />
            </label>
          </div>
          <label className="field">
            播放结束后
            <select
              aria-label="播放结束动作"
              value={endChoice}
              disabled={blocked}
              onChange={(event) => {
                const choice = event.currentTarget.value as EndChoice;
                workbench.updateSelectedCue({ looped: choice === "loop", followNext: choice === "next" });
              }}
            >
              <option value="stop">单曲停止</option>
              <option value="loop">单曲循环</option>
              <option value="next">播放当前列表下一首</option>
            </select>
          </label>
        </section>
        <section className="inspector-section tc-monitor">
          <div className="section-label">
            时间码输入
            <button type="button" aria-label="配置时间码接口" onClick={() => workbench.openSettings("timecode")}>
              {iconRadio13}
            </button>
          </div>
          <TimecodeClock name="MTC" locked={timecode?.mtcInput.locked === true} connected={timecode?.mtcInputConnected === true} source={workbench} input="mtcInput" />
          <TimecodeClock name="LTC" locked={timecode?.ltcInput.locked === true} connected={timecode?.ltcInputConnected === true} source={workbench} input="ltcInput" />
          <button type="button" className="configure-btn" onClick={() => workbench.openSettings("timecode")}>
            配置输入 / 输出
            {iconRadio13}
          </button>
          {fault && <p className="tc-fault">接口发生错误，请检查设备并重新应用设置。</p>}
        </section>
      </div>
    </aside>
  );
}
