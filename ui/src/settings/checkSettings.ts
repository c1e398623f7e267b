import { checkControllers } from "../controllers/checkControllers";
import { isColorText } from "../show/palettes";
import { checkShortcuts } from "../shortcuts/shortcutMap";
import type { Settings } from "../native/Settings";
import { framesPerDay } from "./timecode";

const cardSizes: readonly unknown[] = ["small", "medium", "large", "list"];
const playbackKeyPattern = /^(Space|ArrowUp|ArrowDown|ArrowLeft|ArrowRight|Key[A-Z]|Digit[0-9])$/;

function isFiniteIn(value: unknown, low: number, high: number): boolean {
  return typeof value === "number" && Number.isFinite(value) && value >= low && value <= high;
}

function isEmptyName(value: string | null): boolean {
  return value === null || value === "";
}

/** The page's own check of a settings document: the first failing step's message, or null. */
export function checkSettings(settings: Settings): string | null {
  const controllers = checkControllers(settings.controllers);
  if (controllers) return controllers;
  const shortcuts = checkShortcuts(settings);
  if (shortcuts) return shortcuts;

  const { ui, playback, audio, timecode } = settings;
  if (!cardSizes.includes(ui.cardSize)) return "卡片视图无效";
  if (ui.projectName.trim() === "" || ui.projectName.length > 80) return "请填写 1–80 个字的工程名称";
  if (!isColorText(ui.accent) || !isColorText(ui.background) || !ui.palette.every(isColorText)) {
    return "颜色格式无效";
  }
  if (!(Number.isInteger(ui.columns) && ui.columns >= 2 && ui.columns <= 6) || !isFiniteIn(ui.fontSize, 10, 18)) {
    return "卡片列数或字号超出范围";
  }
  if (ui.palette.length < 1 || ui.palette.length > 12) return "Cue 调色盘须有 1–12 种颜色";
  const fades = [playback.fadeSeconds, playback.defaultFadeIn, playback.defaultFadeOut];
  if (!isFiniteIn(playback.volume, 0, 1) || !fades.every((value) => isFiniteIn(value, 0, 30))) {
    return "音量或淡化时长无效";
  }
  const keys = [playback.playKey, playback.stopKey, playback.fadeKey];
  if (new Set(keys).size !== 3 || !keys.every((key) => typeof key === "string" && playbackKeyPattern.test(key))) {
    return "快捷键须有效且不能重复";
  }
  const offset = timecode.offsetFrames;
  if (!Number.isSafeInteger(offset) || offset < 0 || offset >= framesPerDay(timecode.rate)) return "起始时码无效";
  if (timecode.ltcOutput && (timecode.ltcOutputChannel === audio.musicLeft || timecode.ltcOutputChannel === audio.musicRight)) {
    return "LTC 必须独占通道；双通道声卡可用节目单声道 1 / LTC 通道 2";
  }
  if ((timecode.chase === "mtc" && isEmptyName(timecode.mtcInput)) || (timecode.chase === "ltc" && isEmptyName(timecode.ltcInput))) {
    return "跟随模式必须选择对应输入";
  }
  if (
    !isFiniteIn(timecode.timeoutMs, 100, 5000) ||
    !isFiniteIn(timecode.ltcLevel, 0.01, 0.8) ||
    !isFiniteIn(timecode.ltcThreshold, 0.001, 0.5)
  ) {
    return "时间码电平或超时参数无效";
  }
  return null;
}
