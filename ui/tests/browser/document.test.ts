import { readFileSync } from "node:fs";
import path from "node:path";
import { describe, expect, test } from "vitest";

const built = readFileSync(path.resolve(import.meta.dirname, "../../dist/index.html"), "utf8");

describe("the built page document", () => {
  test("loads one classic deferred script, then one style sheet, both with hashed names", () => {
    const scripts = [...built.matchAll(/<script\b[^>]*>/g)].map((match) => match[0]);
    const sheets = [...built.matchAll(/<link\b[^>]*rel="stylesheet"[^>]*>/g)].map((match) => match[0]);
    expect(scripts).toEqual([expect.stringMatching(/^<script defer src="\/assets\/index-[\w-]+\.js">$/)]);
    expect(sheets).toEqual([expect.stringMatching(/^<link rel="stylesheet" href="\/assets\/style-[\w-]+\.css" \/>$/)]);
    expect(built.indexOf(scripts[0]!)).toBeLessThan(built.indexOf(sheets[0]!));
    expect(built).not.toContain("type=\"module\"");
  });

  test("carries the start-up panel, the mount element and the style-nonce placeholder", () => {
    expect(built).toContain('<html lang="zh-CN">');
    expect(built).toContain("<title>VQK LUMETRA · 演出工作台</title>");
    expect(built).toContain('<link rel="icon" type="image/svg+xml" href="/brand/vqk-app-icon.svg" />');
    expect(built).toMatch(/<style nonce="__LUMETRA_STYLE_NONCE__">[^<]*#startup-status\[hidden\]\{display:none\}/);
    expect(built).toMatch(/<section id="startup-status" role="status">\s*<h1>VQK LUMETRA<\/h1>\s*<p id="startup-message">正在载入演出工作台…<\/p>/);
    expect(built).toContain('<div id="root"></div>');
  });
});
