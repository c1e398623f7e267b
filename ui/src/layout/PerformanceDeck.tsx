import { LockKeyhole, Pause, Play, Radio, SkipBack, SkipForward, Square, Undo2, Volume2 } from "lucide-react";
import { formatClock } from "../show/showEdits";
import { chordLabel } from "../keys/chordLabel";
import { effectiveShortcuts } from "../shortcuts/shortcutMap";
import { kiloHertz, rateLabels, timecodeOutputState } from "./texts";
import type { LayoutProps as Props } from "../state/Workbench";
import { WavePanel } from "../waveform/WavePanel";
import { useLiveStatus, type StatusSource } from "../state/useLiveStatus";
import type { Cue } from "../show/ShowDocument";
import { LiveText } from "../common/LiveText";

// Icons drawn once: the same element on every render is skipped by the reconciler.
const iconLockKeyhole14 = <LockKeyhole size={14} />;
const iconPause18 = <Pause size={18} />;
const iconPlay18Filled = <Play size={18} fill="currentColor" />;
const iconRadio14 = <Radio size={14} />;
const iconSkipBack18 = <SkipBack size={18} />;
const iconSkipForward18 = <SkipForward size={18} />;
const iconSquare16Filled = <Square size={16} fill="currentColor" />;
const iconUndo214 = <Undo2 size={14} />;
const iconVolume214 = <Volume2 size={14} />;

/** Elapsed time since IN, or the time left to OUT, of the loaded cue at the engine's latest frame. */
function CueClock({ source, loaded, side }: { source: StatusSource; loaded: Cue | null; side: "elapsed" | "remaining" }) {
  const rate = loaded?.asset.sampleRate ?? 48000;
  const frames = useLiveStatus(source, (status) => {
    const frame = status?.audio?.frame;
    if (!loaded || frame === undefined) return 0;
    return Math.max(0, side === "elapsed" ? frame - loaded.region.start : loaded.region.end - frame);
  });
  const text = formatClock(frames, rate);
  return side === "elapsed" ? <LiveText className="mono" text={text} /> : <LiveText className="mono remaining" text={`−${text}`} />;
}

/**
 * The bar spans the track and is scaled to the peak, as the playing card's progress is: a new width would lay
 * the bar out at every poll, and WebKit, finding it and the clocks laid out apart in the same frame, redraws
 * and composites the whole deck and more (about twice the page's CPU while programme plays).
 */
function PeakMeter({ source }: { source: StatusSource }) {
  const peak = useLiveStatus(source, (status) => status?.audio?.peak ?? 0);
  return <span style={{ transform: `scaleX(${Math.min(1, peak)})` }} />;
}

/** The timecode output's address; it moves at every poll, so it is laid out in a box of its own. */
function OutputAddress({ source }: { source: StatusSource }) {
  const address = useLiveStatus(source, (status) => status?.timecode?.outputAddress ?? "00:00:00:00");
  return <LiveText className="mono" text={address} />;
}

export function PerformanceDeck({ workbench, state, conditions }: Props) {
  const { audioStatus: audio, timecodeStatus: timecode, loadedCue: loaded, focusedCue, engineUnavailable, editingBlocked } =
    conditions;
  const playing = audio?.playing === true;
  const noCues = state.cues.length === 0;
  const playKey = effectiveShortcuts(state.applied).get("play");
  const rate = loaded?.asset.sampleRate ?? 48000;
  const ui = conditions.interfaceSettings;
  return (
    <section className="performance-deck" aria-label="播放控制与波形">
      <div className="deck-controls">
        <div className="panel-heading">
          <span>播放控制</span>
          <span className="deck-mode">音频模式</span>
        </div>
        <div className="transport-bar">
          <div className="transport-left">
            <button type="button" aria-label="上一条 Cue" disabled={noCues || engineUnavailable} onClick={() => workbench.stepFocus(-1)}>
              {iconSkipBack18}
            </button>
            <button type="button" className="go-btn" disabled={!focusedCue || engineUnavailable} onClick={workbench.go}>
              {iconPlay18Filled}
              GO
              <span>{chordLabel(playKey)}</span>
            </button>
            <button type="button" className="transport-square" aria-label="暂停" disabled={engineUnavailable || !loaded} onClick={workbench.pause}>
              {iconPause18}
            </button>
            <button type="button" className="transport-square stop" aria-label="停止" disabled={engineUnavailable || !loaded} onClick={workbench.stop}>
              {iconSquare16Filled}
            </button>
            <button type="button" aria-label="下一条 Cue" disabled={noCues || engineUnavailable} onClick={() => workbench.stepFocus(1)}>
              {iconSkipForward18}
            </button>
            <button type="button" className="fade-button" disabled={engineUnavailable || !playing} onClick={workbench.fade}>
              FADE OUT
              <small>{`${state.applied.playback.fadeSeconds.toFixed(1)} s`}</small>
            </button>
          </div>
        </div>
        <div className="master-volume">
          {iconVolume214}
          <span>MASTER</span>
          <input
            type="range"
            aria-label="主音量"
            min={0}
            max={100}
            step={1}
            value={state.masterVolume}
            disabled={engineUnavailable}
            onChange={(event) => workbench.setMasterVolume(Number(event.currentTarget.value))}
          />
          <span className="mono">{`${state.masterVolume}%`}</span>
        </div>
        <div className="meter" aria-label="实际输出峰值">
          <PeakMeter source={workbench} />
        </div>
        <div className="output-chips">
          <span className={timecode?.mtcOutputConnected ? "enabled" : undefined}>
            <i />
            MTC OUT
          </span>
          <span className={timecode?.ltcOutputEnabled ? "enabled amber" : undefined}>
            <i />
            LTC OUT
          </span>
        </div>
        <div className="deck-actions">
          <button type="button" disabled={editingBlocked} onClick={workbench.clearPlayed}>
            {iconUndo214}
            清除已播标记
          </button>
          <button type="button" className={state.showLock ? "locked" : undefined} onClick={workbench.toggleShowLock}>
            {iconLockKeyhole14}
            {state.showLock ? "已锁定" : "演出锁定"}
          </button>
        </div>
      </div>
      <div className="deck-wave">{ui.showWaveform && <WavePanel workbench={workbench} state={state} conditions={conditions} />}</div>
      <div className="deck-status">
        <div className="playing-name">
          <span className={playing ? "live-dot on" : "live-dot"} />
          <strong>{loaded?.name ?? "等待播放"}</strong>
          <small>{playing ? "正在播放" : "已停止 / 待机"}</small>
        </div>
        <div className="time-panel">
          <div>
            <span>正计时</span>
            <CueClock source={workbench} loaded={loaded} side="elapsed" />
          </div>
          {ui.showRemaining && (
            <div>
              <span>倒计时</span>
              <CueClock source={workbench} loaded={loaded} side="remaining" />
            </div>
          )}
        </div>
        <div className="source-info">
          {loaded
            ? `${kiloHertz(loaded.asset.sampleRate)} kHz · ${loaded.asset.channels} CH · ${formatClock(loaded.region.end - loaded.region.start, rate)}`
            : "选择素材后，点击播放"}
        </div>
        <button type="button" className="deck-timecode" onClick={() => workbench.openSettings("timecode")}>
          {iconRadio14}
          <span>
            MTC / LTC
            <strong className="mono">
              <OutputAddress source={workbench} />
            </strong>
          </span>
          <small>
            {rateLabels[state.applied.timecode.rate]}
            <br />
            {timecodeOutputState(timecode, audio)}
          </small>
        </button>
      </div>
    </section>
  );
}
