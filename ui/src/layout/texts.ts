import type { OutputStatus, TimecodeStatus } from "../native/records";
import type { TimecodeRate } from "../native/Settings";
import type { Cue } from "../show/ShowDocument";

/** A rate in kHz as a plain decimal: 48, 44.1. */
export function kiloHertz(rate: number): string {
  return String(rate / 1000);
}

/** A count with at least two digits. */
export function twoDigits(count: number): string {
  return String(count).padStart(2, "0");
}

/** The part of a group name before its first " / ". */
export function groupShortName(name: string): string {
  const at = name.indexOf(" / ");
  return at < 0 ? name : name.slice(0, at);
}

/** The engine badge: the first that applies of fault, playing, finished, paused, idle, not connected. */
export function engineBadgeText(audio: OutputStatus | null, loaded: Cue | null): string {
  if (!audio) return "未连接引擎";
  if (audio.fault) return "设备故障";
  if (audio.playing) return "正在播出";
  if (loaded && audio.frame >= loaded.region.end) return "播放完成";
  if (loaded && audio.frame > loaded.region.start) return "已暂停";
  return "就绪待机";
}

export const rateLabels: Record<TimecodeRate, string> = {
  F24: "24 fps",
  F25: "25 fps",
  F2997: "29.97 DF",
  F30: "30 fps",
};

/** The deck's timecode output state. */
export function timecodeOutputState(timecode: TimecodeStatus | null, audio: OutputStatus | null): string {
  if (timecode?.midiFault || audio?.fault) return "接口错误";
  const active = timecode !== null && (timecode.mtcOutputConnected || timecode.ltcOutputEnabled);
  if (active && timecode.rolling) return "发送中";
  if (active) return "接口就绪";
  return "输出未启用";
}
