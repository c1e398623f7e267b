import { describe, expect, it } from "vitest";
import { addColorFallbacks, fixedValue } from "../../build/colorFallbacks";

describe("fixed colours for the default theme", () => {
  it.each([
    ["accent lightened 15%", "color-mix(in srgb, var(--accent), white 15%)", "#b3a6ff"],
    ["accent at 15%", "color-mix(in srgb, var(--accent) 15%, transparent)", "#a696ff26"],
    ["background darkened 16%", "color-mix(in srgb, var(--workspace-bg), black 16%)", "#202125"],
    ["accent 5% into the background", "color-mix(in srgb, var(--accent) 5%, var(--workspace-bg))", "#2c2d37"],
    ["a token defined by a mix", "color-mix(in srgb, var(--panel) 50%, black)", "#161719"],
    ["an inline fallback", "color-mix(in srgb, var(--unknown, #ffffff) 50%, black)", "#808080"],
    ["a mix inside a gradient", "linear-gradient(90deg, color-mix(in srgb, var(--group-color) 10%, transparent), #000)",
      "linear-gradient(90deg, #69d6c31a, #000)"],
  ])("%s", (_name, value, expected) => {
    expect(fixedValue(value)).toBe(expected);
  });

  it("refuses what it can't compute, so the build stops", () => {
    expect(() => fixedValue("color-mix(in srgb, currentColor, white)")).toThrow(/currentColor/);
    expect(() => fixedValue("color-mix(in oklch, red, blue)")).toThrow(/sRGB/);
    expect(() => fixedValue("color-mix(in srgb, var(--nothing), white)")).toThrow(/--nothing/);
  });
});

describe("fallbacks in the sheet", () => {
  const mixing = "@supports (color:color-mix(in srgb,black,white))";

  it("keeps the fixed colour in place and repeats the mix right after its rule, inside media queries too", () => {
    const css = ".a{color:red;border:1px solid color-mix(in srgb, var(--accent), white 15%)}.z{color:blue}" +
      "@media (max-width:1280px){.b{background:color-mix(in srgb, var(--accent) 15%, transparent)}}";
    expect(addColorFallbacks(css)).toBe(
      `.a{color:red;border:1px solid #b3a6ff}${mixing}{.a{border:1px solid color-mix(in srgb, var(--accent), white 15%)}}` +
        ".z{color:blue}" +
        `@media (max-width:1280px){.b{background:#a696ff26}${mixing}{.b{background:color-mix(in srgb, var(--accent) 15%, transparent)}}}`,
    );
  });

  it("gives custom properties a fixed value the same way, and leaves mixes already guarded alone", () => {
    expect(addColorFallbacks(".c{--p:color-mix(in srgb, var(--accent), black)}")).toBe(
      `.c{--p:#534b80}${mixing}{.c{--p:color-mix(in srgb, var(--accent), black)}}`,
    );
    const guarded = "@supports (color: color-mix(in srgb, black, white)){.c{--p:color-mix(in srgb, var(--accent), black)}}";
    expect(addColorFallbacks(guarded)).toBe(guarded);
  });
});
