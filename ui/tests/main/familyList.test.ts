import { describe, expect, test } from "vitest";
import { parseFamilyList, quotedFamily, withoutMissingFamilies } from "../../src/main/familyList";

const missing = new Set(["Inter", "SF Pro Display", "-apple-system", "Segoe UI", "Say \"hi\", ok"]);

describe("dropping families that are not installed from a font-family value", () => {
  test.each([
    // value as the style object serialises it                 → what is kept (null: leave the rule alone)
    ['Inter, "SF Pro Display", -apple-system, "Noto Sans", sans-serif', '"Noto Sans", sans-serif'],
    ["'Segoe UI',serif", "serif"],
    ['"Say \\"hi\\", ok", Inter, monospace', "monospace"],
    ['"sans-serif", Inter, sans-serif', '"sans-serif", sans-serif'],
    ["Inter, -webkit-body", "-webkit-body"],
    ['"Noto Sans", monospace', null],
    ['Inter, "Segoe UI"', null],
    ["inherit", null],
    ["var(--stack, Inter), sans-serif", null],
    ['"Inter, sans-serif', null],
    ["Inter,, sans-serif", null],
  ])("%s", (value, kept) => {
    expect(withoutMissingFamilies(value, missing)).toBe(kept);
  });

  test("names come out unquoted and unescaped, and only unquoted keywords are generic", () => {
    expect(parseFamilyList('"Say \\"hi\\", ok", Liberation  Mono, "monospace", MONOSPACE')).toEqual([
      { text: '"Say \\"hi\\", ok"', name: 'Say "hi", ok', generic: false },
      { text: "Liberation  Mono", name: "Liberation Mono", generic: false },
      { text: '"monospace"', name: "monospace", generic: false },
      { text: "MONOSPACE", name: "MONOSPACE", generic: true },
    ]);
  });

  test("a name with quotes and backslashes survives the round trip into a local() source", () => {
    const name = 'Odd "Face" \\ Pro';
    expect(parseFamilyList(quotedFamily(name))?.[0]?.name).toBe(name);
  });
});
