import { readFileSync, readdirSync } from "node:fs";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import type { Browser, Page } from "playwright-core";
import { copySettings, defaultSettings } from "../../src/native/Settings";
import type { DeviceInventory, TimecodeStatus } from "../../src/native/records";
import { release, updateStatus } from "../update/updateFixtures";
import { callsOf, emit, installFakeEngine, setEngineFrame, setFailure } from "./fakeEngine";
import { launchChromium, origin, servePage } from "./harness";

let browser: Browser;
beforeAll(async () => {
  browser = await launchChromium();
});
afterAll(async () => {
  await browser?.close();
});

const files = ["/media/开场.wav", "/media/主题.flac", "/media/谢幕.mp3", "/media/返场.ogg"];
const table = readFileSync(path.join(import.meta.dirname, "styles/styleTable.txt"), "utf8");
const checker = readFileSync(path.join(import.meta.dirname, "styles/checkStyles.js"), "utf8");

async function openWorkbench(viewport: { width: number; height: number }): Promise<Page> {
  const page = await browser.newPage({ viewport });
  // Without transitions every computed value is the final one at once.
  await page.emulateMedia({ reducedMotion: "reduce" });
  await servePage(page);
  await installFakeEngine(page, { pick: files });
  await page.goto(`${origin}/`);
  await expect.poll(async () => (await callsOf(page, "workspace_status")).length).toBeGreaterThan(1);
  await page.getByRole("button", { name: "导入文件", exact: true }).click();
  await expect.poll(() => page.locator(".cue-card").count()).toBe(files.length);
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

/** The window sizes every screen is checked at: the full window, each width breakpoint, the minimum window. */
const sizes = [
  { width: 1480, height: 960 },
  { width: 1280, height: 960 },
  { width: 1250, height: 960 },
  { width: 1200, height: 960 },
  { width: 1150, height: 960 },
  { width: 1080, height: 720 },
];

interface Theme {
  accent: string;
  background: string;
  fontSize: number;
  compact: boolean;
}

const defaultTheme: Theme = { accent: "#a696ff", background: "#26272c", fontSize: 12, compact: false };
const operatorTheme: Theme = { accent: "#ff8800", background: "#102030", fontSize: 18, compact: true };

/** The selectors of one screen of the table (on the hover and keyboard screens, each is hovered or focused in turn). */
function selectorsOf(screen: string): string[] {
  const block = table.split(/^@ /m).find((part) => part.startsWith(`${screen}\n`)) ?? "";
  return block.split("\n").slice(1).filter((line) => line !== "" && !/^\s|^#/.test(line));
}

/** Reads one screen of the table at every window size; each differing row once, with the sizes it differs at. */
async function screenFailures(page: Page, screen: string, theme: Theme): Promise<string[]> {
  const failures = new Map<string, string[]>();
  const hover = screen.endsWith("-hover");
  const keys = screen.endsWith("-keys");
  for (const size of sizes) {
    await page.setViewportSize(size);
    for (const selector of hover || keys ? selectorsOf(screen) : [null]) {
      if (selector && hover) await page.hover(selector.replace(/:hover$/, ""));
      if (selector && keys) {
        await page.keyboard.press("Shift");
        await page.locator(selector.replace(/:focus-visible$/, "")).first().focus();
      }
      const rows = (await page.evaluate(`(${checker})(${JSON.stringify(table)}, ${JSON.stringify(screen)}, ${JSON.stringify(theme)})`)) as string[][];
      for (const row of rows.filter((row) => selector === null || row[0] === selector)) {
        const key = `${screen}: ${row.join(" | ")}`;
        failures.set(key, [...(failures.get(key) ?? []), `${size.width}x${size.height}`]);
      }
    }
  }
  if (keys) await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
  await page.setViewportSize(sizes[0]!);
  return [...failures].map(([row, at]) => `${row} (at ${at.join(", ")})`);
}

const available = updateStatus({
  phase: "downloading",
  message: "正在下载",
  testSource: true,
  release: release(),
  downloaded: 1048576,
  total: 3145728,
});

const timecode: TimecodeStatus = {
  outputAddress: "01:00:00:00", outputFrames: 0, rolling: false, rate: "F25",
  mtcInput: { address: "10:00:00:00", rate: "F25", frames: 0, messages: 8, locked: true, rolling: true, ageMs: 10 },
  ltcInput: { address: "00:00:00:00", rate: "F25", frames: 0, messages: 0, locked: false, rolling: false, ageMs: 0 },
  mtcSent: 0, ltcSamples: 0, inputSamples: 0, lateQuarters: 0, midiFault: true, inputFault: false,
  mtcInputConnected: true, mtcOutputConnected: false, ltcInputConnected: false, ltcOutputEnabled: false, chase: "off",
};

const inventory = {
  outputs: [{ name: "Null Output", channels: 2, rates: [48000], isDefault: true }],
  inputs: [{ name: "Null Input", channels: 2, rates: [48000], isDefault: true }],
  midi: { inputs: ["Test MIDI In"], outputs: ["Test MIDI Out"] },
  supportsVirtualMidi: false,
} as unknown as DeviceInventory;

/**
 * Walks the workbench through every screen of the table, as an operator would get there, and collects what differs:
 * the import strip, the dialogs and menu, overlays, four cards (played, playing, selected, at rest), the settings
 * tabs, a paused and a locked show, the card views, the edit page, the update panel, the notice and error lines.
 */
async function walkScreens(theme: Theme): Promise<string[]> {
  const settings = copySettings(defaultSettings);
  settings.ui = { ...settings.ui, accent: theme.accent, background: theme.background, fontSize: theme.fontSize, compact: theme.compact };
  const page = await browser.newPage({ viewport: sizes[0]! });
  await page.emulateMedia({ reducedMotion: "reduce" });
  await servePage(page);
  await installFakeEngine(page, {
    pick: files, settings, framesPerPoll: 600, importDelayMs: 300, update: available, timecode, inventory,
    decodeWarnings: { [files[0]!]: "frame 12: invalid padding" }, savePath: "/shows/第一场.lumetra",
  });
  await page.goto(`${origin}/`);
  await expect.poll(async () => (await callsOf(page, "workspace_status")).length).toBeGreaterThan(1);
  const failures: string[] = [];
  // The pointer rests on the wordmark, so no button shows its hover look unasked.
  const check = async (...screens: string[]) => {
    for (const screen of screens) failures.push(...(await screenFailures(page, screen, theme)));
  };
  const checkAtRest = async (...screens: string[]) => {
    await page.mouse.move(5, 5);
    await check(...screens);
  };
  const button = (name: string) => page.getByRole("button", { name, exact: true });
  const card = (n: number) => page.locator(".cue-card .cue-select").nth(n - 1);

  await checkAtRest("no-cue");
  await page.getByRole("button", { name: "导入文件", exact: true }).click();
  await page.locator(".import-progress").waitFor();
  await checkAtRest("import");
  await expect.poll(() => page.locator(".cue-card").count(), { timeout: 10000 }).toBe(4);

  await button("新增分组").click();
  await page.locator(".group-dialog").waitFor();
  await checkAtRest("group-dialog");
  await page.locator(".group-dialog input").fill("第二幕");
  await button("保存分组").click();
  // A new group becomes the filter, so its empty grid shows.
  await page.locator(".group-row .group.selected", { hasText: "第二幕" }).waitFor();
  await page.locator(".empty-state").waitFor();
  await checkAtRest("empty", "empty-hover");
  await page.locator(".group.all").click();

  await card(1).click({ button: "right" });
  await page.locator(".cue-menu").waitFor();
  await checkAtRest("menu");
  await page.getByRole("menuitem", { name: "编辑演出备注" }).click();
  await page.locator(".rename-dialog textarea").fill("主持人走到台口后再播放");
  await checkAtRest("note-dialog");
  await button("保存备注").click();
  await card(1).click({ button: "right" });
  await page.getByRole("menuitem", { name: "重命名素材" }).click();
  await page.locator(".rename-dialog input").fill("");
  await button("保存名称").click();
  await page.locator(".rename-dialog [role=alert]").waitFor();
  await checkAtRest("rename-dialog");
  await button("取消").click();

  const grid = (await page.locator(".cue-content").boundingBox())!;
  await page.mouse.move(grid.x + 40, grid.y + grid.height - 120);
  await page.mouse.down();
  await page.mouse.move(grid.x + 300, grid.y + grid.height - 40, { steps: 4 });
  await page.locator(".selection-marquee").waitFor();
  await check("marquee");
  await page.mouse.up();
  await emit(page, "lumetra-native-drop", { type: "enter" });
  await page.locator(".file-drop-overlay").waitFor();
  await checkAtRest("drop");
  await emit(page, "lumetra-native-drop", { type: "leave" });

  await card(1).click();
  await page.locator(".go-btn").click();
  await page.locator(".cue-card.is-playing").waitFor();
  await setEngineFrame(page, 480000);
  await page.locator(".cue-card.is-played").waitFor();
  await card(2).click();
  await page.locator(".go-btn").click();
  await page.locator(".cue-card.is-playing").waitFor();
  await card(3).click({ modifiers: ["Control"] });
  await checkAtRest("frame", "topbar", "deck", "deck-wave", "library", "centre", "cards", "cards-hover", "cards-keys", "update-banner");
  await page.locator(".search input").focus();
  await checkAtRest("search-focus");
  await page.locator(".search input").blur();

  await button("设置").click();
  await page.locator(".settings-page").waitFor();
  await checkAtRest("settings", "settings-refusal", "settings-hover");
  const tab = (name: string) => page.locator(".settings-nav > button", { hasText: name }).click();
  await tab("播放与默认值");
  await checkAtRest("playback");
  await tab("全部快捷键");
  await checkAtRest("shortcuts");
  await page.locator(".shortcut-row input").first().focus();
  await checkAtRest("shortcut-focus");
  await page.locator(".shortcut-row input").first().blur();
  await tab("USB / 蓝牙控制器");
  await button("开始接收测试").click();
  await page.keyboard.press("PageDown");
  await page.locator(".controller-events li:not(.muted)").first().waitFor();
  await page.locator(".controller-row button[aria-label^='学习控制器']").first().click();
  await page.locator(".controller-learning").waitFor();
  await checkAtRest("controllers");
  await tab("音频与通道路由");
  await checkAtRest("audio");
  await tab("MTC / LTC 接口");
  await checkAtRest("timecode");
  await tab("设备诊断");
  await checkAtRest("diagnostics");
  await tab("关于与版权");
  await checkAtRest("about");
  await button("返回演出").click();

  await button("暂停").click();
  await page.locator(".cue-card.is-paused").waitFor();
  await button("演出锁定").click();
  await checkAtRest("paused");
  await button("已锁定").click();
  for (const [view, screen] of [["小图标", "small"], ["大图标", "large"], ["列表", "list"], ["中图标", null]] as const) {
    await page.locator(".view-toggle button", { hasText: view }).click();
    if (screen) await checkAtRest(screen);
  }

  await button("片段编辑").click();
  await card(1).click();
  await checkAtRest("queue-empty");
  await button("加入所选片段").click();
  await page.locator(".edit-queue li").waitFor();
  await checkAtRest("edit", "edit-hover", "edit-keys", "decode", "timecode-input");
  const handle = (await page.locator(".deck-wave .wave-handle.in").boundingBox())!;
  await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
  await page.mouse.down();
  await page.mouse.move(handle.x + handle.width / 2 + 40, handle.y + handle.height / 2, { steps: 4 });
  await page.locator(".wave-range-preview").waitFor();
  await check("dragging");
  await page.mouse.up();

  await button("设置").click();
  await tab("软件更新");
  await page.locator(".update-panel progress").waitFor();
  await checkAtRest("updates");
  await emit(page, "vqk-update", { ...available, phase: "ready", downloaded: 3145728 });
  await button("安装更新…").click();
  await page.locator(".update-confirm").waitFor();
  await checkAtRest("update-confirm", "update-confirm-hover");
  await page.locator(".settings-title .primary-btn").click();
  await page.locator(".message[role=status]:not(.update-banner)").waitFor();
  await checkAtRest("notice");
  await button("返回演出").click();

  await setFailure(page, "write_show", "磁盘已满，演出文件没有保存");
  await button("保存演出").click();
  await page.locator(".message.error").waitFor();
  await checkAtRest("error");
  await page.close();
  return failures;
}

describe("the style sheet in a real browser", () => {
  test.each([
    ["the default theme", defaultTheme],
    ["another accent, background, font size 18 and compact cards", operatorTheme],
  ])("every screen at every window size, %s", async (_name, theme) => {
    expect(await walkScreens(theme)).toEqual([]);
  }, 120000);

  test("outside the desktop shell, the preview banner", async () => {
    const page = await browser.newPage({ viewport: sizes[0]! });
    await page.emulateMedia({ reducedMotion: "reduce" });
    await servePage(page);
    await page.goto(`${origin}/`);
    await page.locator(".preview-banner").waitFor();
    expect(await screenFailures(page, "preview", defaultTheme)).toEqual([]);
    await page.close();
  });

  test("at the minimum window, 1080 x 720, nothing but the scroll regions scrolls", async () => {
    const page = await openWorkbench({ width: 1080, height: 720 });
    const scrolls = await page.evaluate(() => ({
      width: document.documentElement.scrollWidth,
      height: document.documentElement.scrollHeight,
    }));
    expect(scrolls).toEqual({ width: 1080, height: 720 });
    await page.close();
  });

  test("an appearance edit on the settings page shows at once and goes when left unapplied", async () => {
    const page = await openWorkbench({ width: 1480, height: 960 });
    await page.getByRole("button", { name: "设置", exact: true }).click();
    await page.locator(".settings-page").waitFor();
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
    // Each picture with the pointer at rest on the wordmark, as the window suite takes its own.
    const shoot = async (what: string) => {
      await page.mouse.move(5, 5);
      await page.screenshot({ path: name(what) });
    };
    const page = await browser.newPage({ viewport });
    await page.emulateMedia({ reducedMotion: "reduce" });
    await servePage(page);
    await installFakeEngine(page, { pick: files, framesPerPoll: 600 });
    await page.goto(`${origin}/`);
    await expect.poll(async () => (await callsOf(page, "workspace_status")).length).toBeGreaterThan(1);
    await page.getByRole("button", { name: "导入文件", exact: true }).click();
    await expect.poll(() => page.locator(".cue-card").count()).toBe(files.length);
    await page.getByRole("button", { name: "新增分组" }).click();
    await page.locator(".group-dialog").waitFor();
    await shoot("group-dialog");
    await page.getByRole("button", { name: "取消" }).click();
    await page.locator(".cue-card").first().click({ button: "right" });
    await page.getByText("编辑演出备注", { exact: true }).click();
    await page.locator(".rename-dialog textarea").fill("Wait for the host");
    await shoot("note-dialog");
    await page.getByRole("button", { name: "保存备注" }).click();
    await page.locator(".cue-card").first().click({ button: "right" });
    await page.getByText("重命名素材", { exact: true }).click();
    await page.locator(".rename-dialog").waitFor();
    await shoot("rename-dialog");
    await page.keyboard.press("Escape");
    await page.locator(".cue-card .cue-select").nth(1).click();
    await page.locator(".go-btn").click();
    await page.locator(".cue-card.is-playing").waitFor();
    await shoot("workbench-playing");
    await page.locator(".view-toggle button").nth(3).click();
    await page.locator(".cue-content.list").waitFor();
    await shoot("list-view");
    await page.getByRole("button", { name: "设置", exact: true }).click();
    await page.locator(".settings-page").waitFor();
    await shoot("settings");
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
