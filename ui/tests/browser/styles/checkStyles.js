// Compares computed styles with a table of expected values, inside the page. Shared by the Chromium suite and the
// real window's WebKit suite, which both run this file's one function expression with (table, screen, theme,
// missing); theme is { accent, background, fontSize, compact }, the appearance settings under test, and missing
// (optional) names the font families the web view cannot find: the program drops those from its font lists, so
// an expected list is read without them (unless that would leave it empty, as the program does).
//
// The table is text. "@ name" starts the rows of one screen; an unindented line is a selector (it may end in
// ::before or ::after); each indented line below it is "property value", optionally followed by
// "| condition value" pairs. Conditions: a width such as 1280 (the window at most that wide; the narrowest
// condition that holds wins), h850 (at most 850 px high), compact (compact cards on), large-text (a font size
// above the default 12 px) and reduced (reduced motion preferred), applied in that order.
// Values are written as the style rules read:
//   - lengths in px, rem (times the theme's font size), em (times the element's font size), vw and vh, and
//     clamp( ) or min( ) of those;
//   - colours as hex, rgb()/rgba(), `transparent`, the words accent and bg (the theme under test), cue and group
//     (the element's --cue-color and --group-color), any other custom property of the element (--cue-glow), or a
//     derivation in braces read left to right: {accent at 15%}, {bg lightened 3%}, {bg darkened 16%},
//     {accent 5% into bg}, {cue 18% into bg};
//   - `*` for one value of any kind (a grid track that takes the free width);
//   - anything else word for word (keywords, numbers, functions such as blur( ) or linear-gradient( )).
// Returns the rows that differ, each as [selector, property, expected, computed].
(function checkStyles(table, screen, theme, missing = []) {
  const colourFunction = /(?:rgba?|color|hsla?|lab|lch|oklab|oklch)\([^()]*\)/g;
  // rem values are read at the operator's font size, so a root size that did not follow the setting shows.
  const rootPx = theme.fontSize;

  function hex(text) {
    const digits = text.slice(1);
    const full = digits.length <= 4 ? [...digits].map((d) => d + d).join("") : digits;
    const value = (i) => parseInt(full.slice(i, i + 2), 16);
    return [value(0), value(2), value(4), full.length === 8 ? value(6) / 255 : 1];
  }

  // A computed colour as [r, g, b] on 0..255 and alpha 0..1.
  function parseColour(text) {
    if (text === "transparent") return [0, 0, 0, 0];
    if (text.startsWith("#")) return hex(text);
    const inside = text.slice(text.indexOf("(") + 1, -1).replace(/[,/]/g, " ").trim().split(/\s+/);
    if (text.startsWith("color(")) {
      if (inside[0] !== "srgb") return null;
      const [r, g, b] = inside.slice(1, 4).map((v) => parseFloat(v) * 255);
      return [r, g, b, inside[4] === undefined ? 1 : parseFloat(inside[4])];
    }
    if (!text.startsWith("rgb")) return null;
    const [r, g, b] = inside.slice(0, 3).map(parseFloat);
    return [r, g, b, inside[3] === undefined ? 1 : parseFloat(inside[3])];
  }

  const mixWith = (colour, other, weight) => {
    // sRGB mixing with premultiplied alpha, as the style sheet's colour mixes do.
    const alpha = colour[3] * (1 - weight) + other[3] * weight;
    if (alpha === 0) return [0, 0, 0, 0];
    const channel = (i) => (colour[i] * colour[3] * (1 - weight) + other[i] * other[3] * weight) / alpha;
    return [channel(0), channel(1), channel(2), alpha];
  };

  function baseColour(word, element) {
    if (word === "accent") return hex(theme.accent);
    if (word === "bg") return hex(theme.background);
    if (word === "cue" || word === "group" || word.startsWith("--")) {
      const name = word.startsWith("--") ? word : `--${word}-color`;
      const value = getComputedStyle(element).getPropertyValue(name).trim();
      return value.startsWith("#") ? hex(value) : parseColour(value);
    }
    return parseColour(word);
  }

  const colourWords = ["accent", "bg", "cue", "group", "transparent"];

  // One length as px, or null.
  function lengthPx(word, element) {
    const length = /^(-?[\d.]+)(px|rem|em|vw|vh)$/.exec(word.trim());
    if (!length) return null;
    const scale = {
      px: 1,
      rem: rootPx,
      em: parseFloat(getComputedStyle(element).fontSize),
      vw: innerWidth / 100,
      vh: innerHeight / 100,
    }[length[2]];
    return parseFloat(length[1]) * scale;
  }

  // clamp( ) and min( ) of plain lengths, written out as the px they come to.
  function resolveFunctions(text, element) {
    return text.replace(/\b(clamp|min)\(([^()]*)\)/g, (match, name, inside) => {
      const values = inside.split(",").map((part) => lengthPx(part, element));
      if (values.some((value) => value === null)) return match;
      const px = name === "min" ? Math.min(...values) : Math.min(Math.max(values[0], values[1]), values[2]);
      return `${px}px`;
    });
  }

  function derivedColour(text, element) {
    const words = text.trim().split(/\s+/);
    let colour = baseColour(words[0], element);
    for (let i = 1; i < words.length; ) {
      const [first, second, third] = [words[i], words[i + 1], words[i + 2]];
      if (first === "at") {
        colour = mixWith(colour, [0, 0, 0, 0], 1 - parseFloat(second) / 100);
        i += 2;
      } else if (first === "lightened" || first === "darkened") {
        colour = mixWith(colour, first === "lightened" ? [255, 255, 255, 1] : [0, 0, 0, 1], parseFloat(second) / 100);
        i += 2;
      } else if (second === "into") {
        colour = mixWith(colour, baseColour(third, element), 1 - parseFloat(first) / 100);
        i += 3;
      } else {
        throw new Error(`unknown colour wording: ${text}`);
      }
    }
    return colour;
  }

  // A value as a list of tokens: colours, numbers with their unit (lengths in px), `*` and plain words.
  function tokens(text, element, expected) {
    const found = [];
    const colours = [];
    let marked = (expected ? resolveFunctions(text, element) : text).replace(colourFunction, (match) => {
      colours.push(parseColour(match));
      return ` \u0001${colours.length - 1} `;
    });
    if (expected) {
      marked = marked.replace(/\{([^}]*)\}/g, (match, wording) => {
        colours.push(derivedColour(wording, element));
        return ` \u0001${colours.length - 1} `;
      });
    }
    for (const word of marked.replace(/["']/g, "").split(/[\s,()]+/).filter(Boolean)) {
      if (word.startsWith("\u0001")) {
        found.push({ colour: colours[Number(word.slice(1))] });
        continue;
      }
      const px = lengthPx(word, element);
      if (px !== null) {
        found.push({ number: px, unit: "px" });
        continue;
      }
      const number = /^(-?[\d.]+)(%|deg|s)?$/.exec(word);
      if (number) {
        found.push({ number: parseFloat(number[1]), unit: number[2] ?? "" });
        continue;
      }
      const colour = word.startsWith("#") || (expected && (word.startsWith("--") || colourWords.includes(word)))
        ? baseColour(word, element)
        : null;
      found.push(colour ? { colour } : { word });
    }
    return found;
  }

  function same(a, b) {
    if (b.word === "*") return true;
    if (a.colour && b.colour) {
      return a.colour.every((value, i) => Math.abs(value - b.colour[i]) <= (i === 3 ? 0.01 : 1.5));
    }
    if (a.number !== undefined && b.number !== undefined) {
      return a.unit === b.unit && Math.abs(a.number - b.number) <= 0.02 + Math.abs(b.number) * 0.001;
    }
    return a.word !== undefined && a.word === b.word;
  }

  function expectedValue(row) {
    const { base, overrides } = row;
    const widths = Object.keys(overrides).filter((key) => /^\d+$/.test(key)).map(Number).sort((a, b) => a - b);
    const width = widths.find((limit) => matchMedia(`(max-width: ${limit}px)`).matches);
    let value = width === undefined ? base : overrides[String(width)];
    if ("h850" in overrides && matchMedia("(max-height: 850px)").matches) value = overrides.h850;
    if ("compact" in overrides && theme.compact) value = overrides.compact;
    if ("large-text" in overrides && theme.fontSize > 12) value = overrides["large-text"];
    if ("reduced" in overrides && matchMedia("(prefers-reduced-motion: reduce)").matches) value = overrides.reduced;
    return row.property === "font-family" ? withoutMissing(value) : value;
  }

  function withoutMissing(families) {
    const kept = families.split(",").map((name) => name.trim()).filter((name) => !missing.includes(name));
    return kept.length > 0 ? kept.join(", ") : families;
  }

  // The rows of one screen.
  function rowsOf(name) {
    const rows = [];
    let current = null;
    let selector = null;
    for (const line of table.split("\n")) {
      if (line.trim() === "" || line.trim().startsWith("#")) continue;
      if (line.startsWith("@ ")) {
        current = line.slice(2).trim();
      } else if (!/^\s/.test(line)) {
        selector = line.trim();
      } else if (current === name) {
        const [first, ...conditions] = line.trim().split(" | ");
        const space = first.indexOf(" ");
        const overrides = {};
        for (const condition of conditions) {
          const gap = condition.indexOf(" ");
          overrides[condition.slice(0, gap)] = condition.slice(gap + 1);
        }
        rows.push({ selector, property: first.slice(0, space), base: first.slice(space + 1), overrides });
      }
    }
    if (rows.length === 0) throw new Error(`no rows for the screen ${name}`);
    return rows;
  }

  const failures = [];
  for (const row of rowsOf(screen)) {
    const { selector, property } = row;
    const pseudo = /::(before|after)$/.exec(selector);
    const element = document.querySelector(pseudo ? selector.slice(0, pseudo.index) : selector);
    const expected = expectedValue(row);
    if (!element) {
      failures.push([selector, property, expected, "(no element)"]);
      continue;
    }
    const actual = getComputedStyle(element, pseudo ? pseudo[0] : null).getPropertyValue(property).trim();
    const want = tokens(expected, element, true);
    const got = tokens(actual, element, false);
    if (want.length !== got.length || !want.every((token, i) => same(got[i], token))) {
      failures.push([selector, property, expected, actual]);
    }
  }
  return failures;
})
