import { readFileSync, readdirSync } from "node:fs";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import type { Browser, Page } from "playwright-core";
import { copySettings, defaultSettings, type Settings } from "../../src/settings/Settings";
import { callsOf, installFakeEngine } from "./fakeEngine";
import { launchChromium, origin, servePage } from "./harness";

let browser: Browser;
beforeAll(async () => {
  browser = await launchChromium();
});
afterAll(async () => {
  await browser?.close();
});

const files = ["/media/开场.wav", "/media/主题.flac", "/media/谢幕.mp3"];

async function openWorkbench(viewport: { width: number; height: number }, settings?: Settings): Promise<Page> {
  const page = await browser.newPage({ viewport });
  // Without transitions every computed value is the final one at once.
  await page.emulateMedia({ reducedMotion: "reduce" });
  await servePage(page);
  await installFakeEngine(page, { pick: files, ...(settings ? { settings } : {}) });
  await page.goto(`${origin}/`);
  await expect.poll(async () => (await callsOf(page, "workspace_status")).length).toBeGreaterThan(1);
  await page.getByRole("button", { name: "导入文件", exact: true }).click();
  await expect.poll(() => page.locator(".cue-card").count()).toBe(3);
  return page;
}

/** One computed value: the first element matching `selector`, a CSS property, and what the browser must compute. */
type Expectation = [selector: string, property: string, expected: string];

async function computed(page: Page, rows: Expectation[]): Promise<Expectation[]> {
  return page.evaluate((table) => {
    return table.map(([selector, property]) => {
      const element = document.querySelector(selector);
      const value = element ? getComputedStyle(element).getPropertyValue(property) : "(no element)";
      return [selector, property, value] as [string, string, string];
    });
  }, rows);
}

async function expectStyles(page: Page, rows: Expectation[]): Promise<void> {
  expect(await computed(page, rows)).toEqual(rows);
}

// Values the browser computes for the default theme (accent #a696ff, background #26272c, 12 px root).
const fullWindow: Expectation[] = [
  [".console", "min-width", "1080px"],
  [".console", "background-color", "rgb(38, 39, 44)"],
  [".console", "color", "rgb(241, 245, 255)"],
  [".topbar", "height", "48px"],
  [".topbar", "background-color", "color(srgb 0.174549 0.178353 0.197373)"],
  [".topbar", "column-gap", "20px"],
  [".project-title", "display", "flex"],
  [".build-tag", "display", "block"],
  [".app-nav button.active", "color", "rgb(166, 150, 255)"],
  [".app-nav button.active", "background-color", "color(srgb 0.65098 0.588235 1 / 0.15)"],
  [".show-file-bar", "min-height", "40px"],
  [".show-file-hint", "display", "block"],
  [".performance-deck", "grid-template-columns", "310px 862px 260px"],
  [".deck-controls", "border-top-color", "rgb(166, 150, 255)"],
  [".deck-controls", "background-color", "color(srgb 0.208588 0.212235 0.230471)"],
  [".go-btn", "font-weight", "800"],
  [".go-btn", "color", "rgb(18, 25, 43)"],
  [".main-grid", "grid-template-columns", "190px 1290px"],
  [".library", "background-color", "color(srgb 0.174549 0.178353 0.197373)"],
  [".group.all.selected", "color", "color(srgb 0.720784 0.670588 1)"],
  [".view-toggle button.active span", "display", "block"],
  [".search input", "width", "110px"],
  [".statusbar", "height", "25px"],
  [".statusbar", "font-size", "6.36px"],
  [".statusbar", "background-color", "color(srgb 0.126667 0.13 0.146667)"],
  [".primary-btn", "box-shadow", "rgba(0, 0, 0, 0.063) 0px 3px 14px 0px"],
];

describe("the style sheet in a real browser", () => {
  test("the full window, 1480 x 960", async () => {
    const page = await openWorkbench({ width: 1480, height: 960 });
    await expectStyles(page, fullWindow.filter(([selector]) => selector !== ".primary-btn"));
    await page.close();
  });

  test.each([
    [1280, [
      [".topbar", "column-gap", "10px"],
      [".project-title", "display", "none"],
      [".build-tag", "display", "none"],
      [".performance-deck", "grid-template-columns", "290px 707px 235px"],
      [".main-grid", "grid-template-columns", "168px 1112px"],
      [".view-toggle button.active span", "display", "none"],
      [".search input", "width", "86px"],
      [".show-file-hint", "display", "block"],
    ]],
    [1250, [[".show-file-hint", "display", "none"], [".show-file-identity", "max-width", "50%"]]],
    [1150, [[".wordmark", "width", "154px"], [".time-panel .mono", "font-size", "17.4px"]]],
  ] as Array<[number, Expectation[]]>)("at %i px wide", async (width, rows) => {
    const page = await openWorkbench({ width, height: 960 });
    await expectStyles(page, rows);
    await page.close();
  });

  test("at the minimum window, 1080 x 720, nothing but the scroll regions scrolls", async () => {
    const page = await openWorkbench({ width: 1080, height: 720 });
    const scrolls = await page.evaluate(() => ({
      width: document.documentElement.scrollWidth,
      height: document.documentElement.scrollHeight,
    }));
    expect(scrolls).toEqual({ width: 1080, height: 720 });
    await expectStyles(page, [[".performance-deck", "height", "178px"]]);
    await page.close();
  });

  test("the operator's accent, background, font size and compact cards restyle the page", async () => {
    const settings = copySettings(defaultSettings);
    settings.ui = { ...settings.ui, accent: "#ff8800", background: "#102030", fontSize: 18, compact: true };
    const page = await openWorkbench({ width: 1480, height: 960 }, settings);
    await expectStyles(page, [
      [".console", "background-color", "rgb(16, 32, 48)"],
      [".app-nav button.active", "color", "rgb(255, 136, 0)"],
      [".deck-controls", "border-top-color", "rgb(255, 136, 0)"],
      [".topbar", "background-color", "color(srgb 0.0908628 0.151726 0.212588)"],
      [".statusbar", "font-size", "9.54px"],
      [".topbar", "height", "48px"],
      [".main-grid", "grid-template-columns", "190px 1290px"],
    ]);
    expect(await page.locator(".console").getAttribute("class")).toBe("console compact");
    const card = await computed(page, [[".cue-card.is-ready", "background-image", ""]]);
    expect(card[0]?.[2]).toBe("none");
    await page.close();
  });

  test("hover looks: the primary button and the keep-look exceptions", async () => {
    const page = await openWorkbench({ width: 1480, height: 960 });
    await page.getByRole("textbox", { name: "搜索 Cue" }).fill("没有这个");
    const primary = page.locator(".empty-state .primary-btn");
    await primary.hover();
    await expect.poll(async () => (await computed(page, [[".empty-state .primary-btn", "color", ""]]))[0]?.[2]).toBe(
      "rgb(103, 99, 112)",
    );
    const active = page.locator(".app-nav button.active");
    await active.hover();
    await expect.poll(async () => (await computed(page, [[".app-nav button.active", "color", ""]]))[0]?.[2]).toBe(
      "rgb(166, 150, 255)",
    );
    await page.close();
  });

  test("the settings page, and appearance edits that show at once and go when left unapplied", async () => {
    const page = await openWorkbench({ width: 1480, height: 960 });
    await page.getByRole("button", { name: "设置", exact: true }).click();
    await page.locator(".settings-page").waitFor();
    await expectStyles(page, [
      [".settings-page", "padding-top", "28px"],
      [".settings-layout", "grid-template-columns", "220px 1200px"],
      [".settings-nav button.selected", "color", "rgb(215, 196, 237)"],
      [".settings-nav button.selected", "height", "44px"],
      [".settings-title h1", "font-size", "24px"],
      [".setting-card", "border-radius", "9px"],
      [".setting-card", "background-color", "color(srgb 0.174549 0.178353 0.197373)"],
      [".settings-title .primary-btn", "font-weight", "650"],
    ]);
    await page.getByRole("button", { name: /日落橙/ }).click();
    await expectStyles(page, [
      [".project-dot", "background-color", "rgb(243, 182, 100)"],
      [".settings-nav button.selected", "border-top-color", "color(srgb 0.952941 0.713726 0.392157 / 0.17)"],
    ]);
    await page.getByRole("button", { name: "返回演出" }).click();
    await page.locator(".performance-deck").waitFor();
    await expectStyles(page, [
      [".deck-controls", "border-top-color", "rgb(166, 150, 255)"],
      [".project-dot", "background-color", "rgb(166, 150, 255)"],
    ]);
    await page.close();
  });

  test("the waveform's handles and labels, and the export queue of the edit view", async () => {
    const page = await openWorkbench({ width: 1480, height: 960 });
    await page.locator(".cue-card .cue-select").first().click();
    await page.locator(".deck-wave .wave-handle.in").waitFor();
    await expectStyles(page, [
      [".deck-wave .wave-handle.in", "z-index", "3"],
      [".deck-wave .wave-handle.in", "width", "48px"],
      [".deck-wave .wave-handle.in", "height", "25px"],
      [".deck-wave .wave-handle.in", "background-color", "rgb(93, 255, 197)"],
      [".deck-wave .wave-handle.out", "background-color", "rgb(255, 192, 90)"],
      [".deck-wave .wave-lane-label.left", "z-index", "1"],
      [".deck-wave .wave-lane-label.left", "color", "rgb(82, 222, 255)"],
      [".deck-wave .wave-canvas", "min-height", "64px"],
    ]);
    await page.getByRole("button", { name: "片段编辑" }).click();
    await page.locator(".edit-queue").waitFor();
    await expectStyles(page, [
      [".edit-queue", "padding-top", "13px"],
      [".edit-queue", "border-radius", "7px"],
      [".edit-queue", "border-top-color", "rgba(183, 153, 219, 0.19)"],
      [".edit-actions button", "font-size", "8.04px"],
      [".edit-actions button", "color", "rgb(196, 172, 216)"],
    ]);
    await page.close();
  });

  test("an open dialog stays above the drop overlay and the marquee", async () => {
    const page = await openWorkbench({ width: 1480, height: 960 });
    await page.getByRole("button", { name: "新增分组" }).click();
    await expect.poll(() => page.locator(".dialog-backdrop").count()).toBe(1);
    const order = await page.evaluate(() => {
      const overlay = document.createElement("div");
      overlay.className = "file-drop-overlay";
      const marquee = document.createElement("div");
      marquee.className = "selection-marquee";
      marquee.style.cssText = "left:0;top:0;width:1480px;height:960px";
      const backdrop = document.querySelector(".dialog-backdrop")!;
      backdrop.parentElement!.insertBefore(overlay, backdrop);
      backdrop.parentElement!.insertBefore(marquee, backdrop);
      const dialog = document.querySelector(".group-dialog")!.getBoundingClientRect();
      const top = document.elementFromPoint(dialog.x + dialog.width / 2, dialog.y + 10);
      const z = (selector: string) => getComputedStyle(document.querySelector(selector)!).zIndex;
      return { top: top?.closest(".group-dialog") !== null, backdrop: z(".dialog-backdrop"), overlay: z(".file-drop-overlay"), marquee: z(".selection-marquee") };
    });
    expect(order).toEqual({ top: true, backdrop: "100", overlay: "100", marquee: "90" });
    await expectStyles(page, [
      [".group-dialog", "width", "370px"],
      [".group-dialog", "border-radius", "13px"],
      [".group-dialog", "background-color", "rgb(48, 48, 57)"],
      [".group-dialog .primary-btn", "font-weight", "650"],
      [".group-dialog .subtle-btn", "color", "rgb(165, 152, 177)"],
      [".dialog-backdrop", "backdrop-filter", "blur(5px)"],
    ]);
    await page.close();
  });
});

// Pictures of each screen at each width, for a person to look at: written only when LUMETRA_SCREENSHOTS names a folder.
describe.runIf(process.env.LUMETRA_SCREENSHOTS)("screens at each window size", () => {
  const sizes = [
    { width: 1480, height: 960 },
    { width: 1280, height: 800 },
    { width: 1150, height: 800 },
    { width: 1080, height: 720 },
  ];
  test.each(sizes)("$width x $height", async (viewport) => {
    const folder = process.env.LUMETRA_SCREENSHOTS!;
    const name = (what: string) => `${folder}/${what}-${viewport.width}x${viewport.height}.png`;
    const page = await browser.newPage({ viewport });
    await page.emulateMedia({ reducedMotion: "reduce" });
    await servePage(page);
    await installFakeEngine(page, { pick: files, framesPerPoll: 600 });
    await page.goto(`${origin}/`);
    await expect.poll(async () => (await callsOf(page, "workspace_status")).length).toBeGreaterThan(1);
    await page.getByRole("button", { name: "导入文件", exact: true }).click();
    await expect.poll(() => page.locator(".cue-card").count()).toBe(3);
    await page.getByRole("button", { name: "新增分组" }).click();
    await page.locator(".group-dialog").waitFor();
    await page.screenshot({ path: name("group-dialog") });
    await page.getByRole("button", { name: "取消" }).click();
    await page.locator(".cue-card").first().click({ button: "right" });
    await page.getByText("重命名素材", { exact: true }).click();
    await page.locator(".rename-dialog").waitFor();
    await page.screenshot({ path: name("rename-dialog") });
    await page.keyboard.press("Escape");
    await page.locator(".cue-card .cue-select").nth(1).click();
    await page.locator(".go-btn").click();
    await page.locator(".cue-card.is-playing").waitFor();
    await page.screenshot({ path: name("workbench-playing") });
    await page.locator(".view-toggle button").nth(3).click();
    await page.locator(".cue-content.list").waitFor();
    await page.screenshot({ path: name("list-view") });
    await page.getByRole("button", { name: "设置", exact: true }).click();
    await page.locator(".settings-page").waitFor();
    await page.screenshot({ path: name("settings") });
    await page.close();
  });
});

describe("colour fallbacks in the built sheet", () => {
  const distAssets = path.resolve(import.meta.dirname, "../../dist/assets");
  const sheet = readFileSync(path.join(distAssets, readdirSync(distAssets).find((name) => name.endsWith(".css"))!), "utf8");

  test("every colour mix applies only where the web view can mix", () => {
    const query = "@supports (color:color-mix(in srgb,black,white)){";
    let depth = 0;
    const guardedDepths: number[] = [];
    let unguarded = 0;
    for (let i = 0; i < sheet.length; i += 1) {
      if (sheet.startsWith(query, i)) {
        guardedDepths.push(depth);
        i += query.length - 1;
        depth += 1;
      } else if (sheet[i] === "{") depth += 1;
      else if (sheet[i] === "}") {
        depth -= 1;
        if (guardedDepths.at(-1) === depth) guardedDepths.pop();
      } else if (sheet.startsWith("color-mix(", i) && guardedDepths.length === 0) unguarded += 1;
    }
    expect(unguarded).toBe(0);
    expect(sheet.split(query).length).toBeGreaterThan(20);
  });

  test("a browser without colour mixing falls back to the default-theme colours", async () => {
    const page = await browser.newPage({ viewport: { width: 1480, height: 960 } });
    await page.setContent(`<style>${sheet.replaceAll("color-mix(", "no-such-mix(")}</style>` +
      `<div class="console"><header class="topbar"></header><button class="primary-btn">x</button></div>`);
    expect(await computed(page, [
      [".primary-btn", "border-top-color", ""],
      [".topbar", "background-color", ""],
    ])).toEqual([
      [".primary-btn", "border-top-color", "rgb(179, 166, 255)"],
      [".topbar", "background-color", "rgb(45, 45, 50)"],
    ]);
    await page.close();
  });
});
