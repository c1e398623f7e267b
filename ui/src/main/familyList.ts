/** One entry of a font-family list as the style object serialises it. */
export interface FamilyEntry {
  /** The entry as written, quotes included. */
  text: string;
  /** The family name, unquoted and unescaped. */
  name: string;
  /** A generic family (an unquoted keyword such as sans-serif), which is always there. */
  generic: boolean;
}

const genericFamilies = new Set([
  "serif",
  "sans-serif",
  "monospace",
  "cursive",
  "fantasy",
  "system-ui",
  "ui-serif",
  "ui-sans-serif",
  "ui-monospace",
  "ui-rounded",
  "math",
  "emoji",
  "fangsong",
]);

/** Values that are not a list of families, so nothing in them can be dropped. */
const notAList = /^(inherit|initial|unset|revert|revert-layer)$|var\(|env\(/i;

function unquote(text: string): string {
  return text.slice(1, -1).replace(/\\(.)/g, "$1");
}

function entry(text: string): FamilyEntry {
  if (/^["']/.test(text)) return { text, name: unquote(text), generic: false };
  const name = text.replace(/\s+/g, " ");
  const keyword = name.toLowerCase();
  return { text, name, generic: genericFamilies.has(keyword) || keyword.startsWith("-webkit-") };
}

/** Splits a font-family value at the commas outside quotes; null when the value is not a list of families. */
export function parseFamilyList(value: string): FamilyEntry[] | null {
  const trimmed = value.trim();
  if (trimmed === "" || notAList.test(trimmed)) return null;
  const entries: string[] = [];
  let current = "";
  let quote: string | null = null;
  for (let i = 0; i < trimmed.length; i++) {
    const char = trimmed[i];
    if (quote && char === "\\") {
      current += char + (trimmed[++i] ?? "");
      continue;
    }
    if (quote) {
      if (char === quote) quote = null;
    } else if (char === '"' || char === "'") {
      quote = char;
    } else if (char === ",") {
      entries.push(current.trim());
      current = "";
      continue;
    }
    current += char;
  }
  entries.push(current.trim());
  if (quote || entries.some((text) => text === "")) return null;
  return entries.map(entry);
}

/**
 * The list without the families that are not installed, or null when it would not change, or when
 * nothing would remain (an empty list falls back to the default face, not to the next one named).
 */
export function withoutMissingFamilies(value: string, missing: ReadonlySet<string>): string | null {
  const entries = parseFamilyList(value);
  if (!entries) return null;
  const kept = entries.filter((family) => family.generic || !missing.has(family.name));
  if (kept.length === entries.length || kept.length === 0) return null;
  return kept.map((family) => family.text).join(", ");
}

/** A CSS string naming the family, for a local() source. */
export function quotedFamily(name: string): string {
  return `"${name.replace(/["\\]/g, "\\$&")}"`;
}
