import { isMacPlatform } from "./platform";

const fixedLabels: Readonly<Record<string, string>> = {
  MediaPlayPause: "媒体播放/暂停",
  MediaPlay: "媒体播放",
  MediaPause: "媒体暂停",
  MediaStop: "媒体停止",
  MediaTrackPrevious: "媒体上一曲",
  MediaTrackNext: "媒体下一曲",
  AudioVolumeUp: "音量 +",
  AudioVolumeDown: "音量 \u2212",
  AudioVolumeMute: "媒体静音",
  Equal: "=",
  Minus: "\u2212",
  Meta: "⌘",
  Shift: "Shift",
  Space: "空格",
};

function pieceLabel(piece: string, mac: boolean): string {
  if (piece === "Mod") return mac ? "⌘" : "Ctrl";
  if (piece === "Alt") return mac ? "⌥" : "Alt";
  if (Object.hasOwn(fixedLabels, piece)) return fixedLabels[piece]!;
  return piece.replace(/^Key/, "").replace(/^Digit/, "").replace("Arrow", "");
}

/** The text the operator sees for a key-combination text; "未设置" for none. */
export function chordLabel(chord: string | null | undefined, mac: boolean = isMacPlatform): string {
  if (!chord) return "未设置";
  return chord
    .split("+")
    .map((piece) => pieceLabel(piece, mac))
    .join(" + ");
}
