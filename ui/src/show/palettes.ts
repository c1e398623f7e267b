import { defaultCuePalette } from "../common/defaultCuePalette";

/** The five colours older versions used as their palette. */
export const legacyPalette = ["#a99bff", "#69d6c3", "#f3b664", "#76b9f0", "#ed92b4"] as const;

/** Colours older versions handed out automatically; a cue carrying one follows the palette. */
export const legacyAutoColors = [...legacyPalette, "#96dfb1", "#d0b4ef", "#f1c17c", "#86bcea", "#e79baf"] as const;

/** True for "#" followed by exactly six hexadecimal digits, either case. */
export function isColorText(value: unknown): value is string {
  return typeof value === "string" && /^#[0-9a-fA-F]{6}$/.test(value);
}

/** The cue palette in use: the default one for an empty palette or one equal to the legacy palette. */
export function effectivePalette(palette: readonly string[]): readonly string[] {
  if (palette.length === 0) return defaultCuePalette;
  const isLegacy =
    palette.length === legacyPalette.length &&
    palette.every((colour, index) => colour.toLowerCase() === legacyPalette[index]);
  return isLegacy ? defaultCuePalette : palette;
}

/** True when a cue's shown colour follows its position in the palette. */
export function isAutoColor(cue: { color: string; colorMode?: "auto" | "custom" }): boolean {
  if (cue.colorMode === "auto") return true;
  if (cue.colorMode === "custom") return false;
  return (legacyAutoColors as readonly string[]).includes(cue.color.toLowerCase());
}

/** The colour a cue is shown in at its position of the whole cue list. */
export function cueColor(
  cue: { color: string; colorMode?: "auto" | "custom" },
  position: number,
  palette: readonly string[],
): string {
  if (!isAutoColor(cue)) return cue.color;
  const colours = effectivePalette(palette);
  return colours[Math.max(0, position) % colours.length]!;
}
