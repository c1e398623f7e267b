/** The four colour variables a card is drawn from. */
export interface CueCardColors {
  "--cue-color": string;
  "--cue-start": string;
  "--cue-end": string;
  "--cue-glow": string;
}

const base = [11, 20, 36] as const;

function channelLuminance(channel: number): number {
  const v = channel / 255;
  return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
}

function luminance([r, g, b]: readonly number[]): number {
  return 0.2126 * channelLuminance(r!) + 0.7152 * channelLuminance(g!) + 0.0722 * channelLuminance(b!);
}

// A show has few distinct colours and every card's are worked out again whenever the cues change.
const known = new Map<string, Readonly<CueCardColors>>();

/**
 * Darkens the cue colour towards the workspace base until white text on it reaches a readable contrast.
 * The weight is lowered by repeated subtraction on purpose: its rounding decides some channels.
 */
export function cueCardColors(color: string): Readonly<CueCardColors> {
  let colours = known.get(color);
  if (colours === undefined) {
    colours = workOut(color);
    known.set(color, colours);
  }
  return colours;
}

function workOut(color: string): CueCardColors {
  const rgb = [1, 3, 5].map((at) => parseInt(color.slice(at, at + 2), 16));
  const mix = (w: number) => rgb.map((channel, index) => Math.round(channel * w + base[index]! * (1 - w)));
  let w = 0.68;
  while (w > 0.1 && 1.05 / (luminance(mix(w)) + 0.05) < 4.65) w -= 0.02;
  return {
    "--cue-color": color,
    "--cue-start": `rgb(${mix(w).join(",")})`,
    "--cue-end": `rgb(${mix(0.43 * w).join(",")})`,
    "--cue-glow": `rgba(${rgb.join(",")},.48)`,
  };
}
