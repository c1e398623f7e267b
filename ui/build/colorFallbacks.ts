// Fixed-colour fallbacks for every colour mix in the built style sheet.
//
// A web view without `color-mix` must still show every colour, so each mixed declaration is preceded by
// the colour the mix gives for the default theme, and the mix itself applies only where mixing works.
// The fallbacks are added to the minified sheet, because the minifier folds a property declared twice
// into its last value.

type Rgba = [number, number, number, number];

/** The token values the fallbacks are computed for: the default accent, background, cue and group colours. */
export const defaultThemeTokens: Record<string, string> = {
  "--accent": "#a696ff",
  "--workspace-bg": "#26272c",
  "--panel": "color-mix(in srgb, var(--workspace-bg), white 3%)",
  "--cue-color": "#a99bff",
  "--cue-start": "#593145",
  "--cue-end": "#2d2339",
  "--cue-glow": "#20bfff70",
  "--group-color": "#69d6c3",
  "--line": "#ffffff24",
  "--muted": "#bcc8da",
};

const mixSupportQuery = "@supports (color:color-mix(in srgb,black,white))";

const namedColors: Record<string, Rgba> = {
  white: [255, 255, 255, 1],
  black: [0, 0, 0, 1],
  transparent: [0, 0, 0, 0],
};

function parseHex(text: string): Rgba | undefined {
  const digits = text.slice(1);
  if (!/^[0-9a-f]+$/i.test(digits)) return undefined;
  const expand = digits.length <= 4 ? [...digits].map((d) => d + d).join("") : digits;
  if (expand.length !== 6 && expand.length !== 8) return undefined;
  const byte = (i: number) => parseInt(expand.slice(i, i + 2), 16);
  return [byte(0), byte(2), byte(4), expand.length === 8 ? byte(6) / 255 : 1];
}

function toHex([r, g, b, a]: Rgba): string {
  const byte = (v: number) => Math.round(Math.min(255, Math.max(0, v))).toString(16).padStart(2, "0");
  return `#${byte(r)}${byte(g)}${byte(b)}${a >= 1 ? "" : byte(a * 255)}`;
}

/** Splits `text` at top-level commas (outside parentheses). */
function splitTopLevel(text: string, separator: string): string[] {
  const parts: string[] = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i < text.length; i += 1) {
    const c = text[i];
    if (c === "(") depth += 1;
    else if (c === ")") depth -= 1;
    else if (c === separator && depth === 0) {
      parts.push(text.slice(start, i));
      start = i + 1;
    }
  }
  parts.push(text.slice(start));
  return parts.map((part) => part.trim());
}

/** Index of the parenthesis that closes the one opened at `open`. */
function closingParen(text: string, open: number): number {
  let depth = 0;
  for (let i = open; i < text.length; i += 1) {
    if (text[i] === "(") depth += 1;
    else if (text[i] === ")" && --depth === 0) return i;
  }
  throw new Error(`unbalanced parentheses in ${text}`);
}

function resolveColor(text: string, tokens: Record<string, string>): Rgba {
  const value = text.trim();
  const named = namedColors[value.toLowerCase()];
  if (named) return named;
  if (value.startsWith("#")) {
    const hex = parseHex(value);
    if (hex) return hex;
  }
  if (value.startsWith("var(")) {
    const [name, fallback] = splitTopLevel(value.slice(4, closingParen(value, 3)), ",");
    const token = name === undefined ? undefined : tokens[name];
    if (token !== undefined) return resolveColor(token, tokens);
    if (fallback !== undefined) return resolveColor(fallback, tokens);
    throw new Error(`no default for ${value}`);
  }
  if (value.startsWith("color-mix(")) return mixColors(value, tokens);
  throw new Error(`cannot compute a fallback for the colour ${value}`);
}

/** One colour-mix argument: the colour and its optional percentage (kept last, as the sheet writes it). */
function mixArgument(text: string, tokens: Record<string, string>): { color: Rgba; weight: number | undefined } {
  const match = /^(.*?)\s+(-?[\d.]+)%$/.exec(text.trim());
  if (match && match[1] !== undefined && match[2] !== undefined) {
    return { color: resolveColor(match[1], tokens), weight: Number(match[2]) / 100 };
  }
  const leading = /^(-?[\d.]+)%\s+(.*)$/.exec(text.trim());
  if (leading && leading[1] !== undefined && leading[2] !== undefined) {
    return { color: resolveColor(leading[2], tokens), weight: Number(leading[1]) / 100 };
  }
  return { color: resolveColor(text, tokens), weight: undefined };
}

/** `color-mix(in srgb, A p%, B q%)`: premultiplied interpolation in sRGB, as browsers compute it. */
export function mixColors(text: string, tokens: Record<string, string> = defaultThemeTokens): Rgba {
  const inner = text.slice("color-mix(".length, closingParen(text, "color-mix".length));
  const [space, first, second] = splitTopLevel(inner, ",");
  if (space?.replace(/\s+/g, " ") !== "in srgb" || first === undefined || second === undefined) {
    throw new Error(`only two-colour sRGB mixes have fallbacks: ${text}`);
  }
  const a = mixArgument(first, tokens);
  const b = mixArgument(second, tokens);
  let p1 = a.weight ?? (b.weight === undefined ? 0.5 : 1 - b.weight);
  let p2 = b.weight ?? 1 - p1;
  const sum = p1 + p2;
  const alphaScale = sum < 1 ? sum : 1;
  p1 /= sum;
  p2 /= sum;
  const alpha = a.color[3] * p1 + b.color[3] * p2;
  const channel = (i: number) => (alpha === 0 ? 0 : (a.color[i]! * a.color[3] * p1 + b.color[i]! * b.color[3] * p2) / alpha);
  return [channel(0), channel(1), channel(2), alpha * alphaScale];
}

/** `value` with every colour mix replaced by the colour it gives for `tokens`. */
export function fixedValue(value: string, tokens: Record<string, string> = defaultThemeTokens): string {
  let result = "";
  let rest = value;
  for (let at = rest.indexOf("color-mix("); at >= 0; at = rest.indexOf("color-mix(")) {
    const end = closingParen(rest, at + "color-mix".length);
    result += rest.slice(0, at) + toHex(mixColors(rest.slice(at, end + 1), tokens));
    rest = rest.slice(end + 1);
  }
  return result + rest;
}

interface Block {
  prelude: string;
  insideMixSupport: boolean;
}

/** A declaration block's text with fixed colours in place, and the mixed declarations it had, if any. */
function splitMixes(declarations: string, tokens: Record<string, string>): { fixed: string; mixed: string[] } {
  const mixed: string[] = [];
  const fixed = splitTopLevel(declarations, ";")
    .filter((declaration) => declaration !== "")
    .map((declaration) => {
      if (!declaration.includes("color-mix(")) return declaration;
      mixed.push(declaration);
      const colon = declaration.indexOf(":");
      return `${declaration.slice(0, colon)}:${fixedValue(declaration.slice(colon + 1), tokens)}`;
    })
    .join(";");
  return { fixed, mixed };
}

/**
 * The sheet with every colour mix replaced by its fixed colour, and the mixed declarations repeated right
 * after their rule inside a block that applies only where the web view can mix colours. A declaration
 * that mixes a custom property can't fall back within one rule (a value holding `var()` is only found
 * invalid when it is used), hence the separate block.
 */
export function addColorFallbacks(css: string, tokens: Record<string, string> = defaultThemeTokens): string {
  const supportQuery = mixSupportQuery.replace(/\s+/g, "");
  let output = "";
  const stack: Block[] = [];
  let blockStart = 0;
  for (let i = 0; i < css.length; i += 1) {
    const c = css[i];
    if (c === "{") {
      const text = css.slice(blockStart, i);
      const preludeStart = Math.max(text.lastIndexOf("}"), text.lastIndexOf(";")) + 1;
      const prelude = text.slice(preludeStart).trim();
      const insideMixSupport = prelude.replace(/\s+/g, "") === supportQuery || (stack.at(-1)?.insideMixSupport ?? false);
      stack.push({ prelude, insideMixSupport });
      output += text + "{";
      blockStart = i + 1;
    } else if (c === "}") {
      const block = stack.pop();
      const text = css.slice(blockStart, i);
      blockStart = i + 1;
      if (!block || block.insideMixSupport || block.prelude.startsWith("@") || !text.includes("color-mix(")) {
        output += text + "}";
        continue;
      }
      const { fixed, mixed } = splitMixes(text, tokens);
      output += `${fixed}}${mixSupportQuery}{${block.prelude}{${mixed.join(";")}}}`;
    }
  }
  return output + css.slice(blockStart);
}
