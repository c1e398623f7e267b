import { fail, succeed, type Outcome } from "../common/Outcome";
import type { TimecodeRate } from "../native/Settings";

/** Labels of the frame rates, in the order the settings page lists them. */
export const frameRateLabels: ReadonlyArray<readonly [TimecodeRate, string]> = [
  ["F24", "24 fps"],
  ["F25", "25 fps"],
  ["F2997", "29.97 DF"],
  ["F30", "30 fps"],
];

/** Frames per second of the address labels (30 for 29.97 drop-frame and for anything unknown). */
export function nominalFrameRate(rate: string): number {
  if (rate === "F24") return 24;
  if (rate === "F25") return 25;
  return 30;
}

/** Timecode frames in 24 hours at the rate. */
export function framesPerDay(rate: string): number {
  if (rate === "F24") return 2073600;
  if (rate === "F25") return 2160000;
  if (rate === "F2997") return 2589408;
  return 2592000;
}

const framesPerTenMinutesDropFrame = 17982;
const framesPerDroppedMinute = 1798;

function twoDigits(value: number): string {
  return String(value).padStart(2, "0");
}

/** The address text HH:MM:SS:FF (";" before the frames at 29.97 drop-frame), wrapped into one day. */
export function formatTimecode(frames: number, rate: string): string {
  let count = Math.floor(frames);
  if (!(count > 0)) count = 0;
  count %= framesPerDay(rate);
  if (rate === "F2997") {
    const withinTen = count % framesPerTenMinutesDropFrame;
    count += 18 * Math.floor(count / framesPerTenMinutesDropFrame);
    if (withinTen >= 2) count += 2 * Math.floor((withinTen - 2) / framesPerDroppedMinute);
  }
  const fps = nominalFrameRate(rate);
  const hours = Math.floor(count / (fps * 3600));
  const minutes = Math.floor(count / (fps * 60)) % 60;
  const seconds = Math.floor(count / fps) % 60;
  const frame = count % fps;
  const separator = rate === "F2997" ? ";" : ":";
  return `${twoDigits(hours)}:${twoDigits(minutes)}:${twoDigits(seconds)}${separator}${twoDigits(frame)}`;
}

/** Reads an address text back into a frame count at the rate. */
export function parseTimecode(text: string, rate: string): Outcome<number> {
  const match = /^(\d{2}):(\d{2}):(\d{2})[:;](\d{2})$/.exec(text);
  if (!match) return fail("时码格式为 HH:MM:SS:FF");
  const [hours, minutes, seconds, frames] = match.slice(1).map(Number) as [number, number, number, number];
  const fps = nominalFrameRate(rate);
  const skipped = rate === "F2997" && minutes % 10 !== 0 && seconds === 0 && frames < 2;
  if (hours >= 24 || minutes >= 60 || seconds >= 60 || frames >= fps || skipped) {
    return fail("时码超出范围或落在掉帧跳过的编号");
  }
  const totalMinutes = 60 * hours + minutes;
  let count = (60 * totalMinutes + seconds) * fps + frames;
  if (rate === "F2997") count -= 2 * (totalMinutes - Math.floor(totalMinutes / 10));
  return succeed(count);
}
