import { afterAll, beforeAll, describe, expect, test } from "vitest";
import type { Browser, Locator, Page } from "playwright-core";
import { callsOf, emit, installFakeEngine, setFailure, type FakeEngineOptions } from "./fakeEngine";
import { launchChromium, origin, servePage, watchConsole } from "./harness";

let browser: Browser;
beforeAll(async () => {
  browser = await launchChromium();
});
afterAll(async () => {
  await browser?.close();
});

const files = ["/media/开场.wav", "/media/主题.flac", "/media/谢幕.mp3"];

async function openWorkbench(options: FakeEngineOptions = {}, viewport = { width: 1480, height: 960 }) {
  const page = await browser.newPage({ viewport });
  const consoleLines = watchConsole(page);
  await servePage(page);
  await installFakeEngine(page, { pick: files, ...options });
  await page.goto(`${origin}/`);
  await expect.poll(async () => (await callsOf(page, "workspace_status")).length).toBeGreaterThan(1);
  return { page, consoleLines };
}

async function importThree(page: Page) {
  await page.getByRole("button", { name: "导入文件", exact: true }).click();
  await expect.poll(() => page.locator(".cue-card").count()).toBe(3);
}

const cards = (page: Page) => page.locator(".cue-card");
const names = (page: Page) => page.locator(".cue-card h3").allTextContents();
const selectedNames = (page: Page) => page.locator(".cue-card.is-selected h3").allTextContents();

async function screenshot(page: Page, name: string) {
  const folder = process.env.LUMETRA_SCREENSHOTS;
  if (folder) await page.screenshot({ path: `${folder}/${name}.png` });
}

async function box(locator: Locator) {
  const found = await locator.boundingBox();
  if (!found) throw new Error("element has no box");
  return found;
}

/** Presses a card's grip, moves to the point and lets go there. */
async function dragGrip(page: Page, name: string, to: { x: number; y: number }) {
  const grip = await box(page.getByRole("button", { name: `拖动排序 ${name}` }));
  await page.mouse.move(grip.x + grip.width / 2, grip.y + grip.height / 2);
  await page.mouse.down();
  await page.mouse.move(to.x, to.y, { steps: 5 });
  await page.mouse.up();
}

const problems = (lines: string[]) => lines.filter((line) => line.startsWith("error") || line.startsWith("pageerror"));

describe("cue cards in the workbench", () => {
  test("the empty list invites an import, and a search without match says so", async () => {
    const { page, consoleLines } = await openWorkbench();
    const empty = page.locator(".empty-state");
    expect(await empty.locator("h3").textContent()).toBe("添加音频素材");
    expect(await empty.locator("p").textContent()).toBe(
      "拖入音频或视频，视频音轨会提取成 WAV 并加入当前分组。WAV · FLAC · MP3 · AAC / M4A · AIFF · OGG / Opus · WMA · APE",
    );
    expect(await empty.getByRole("button", { name: "载入真实通路测试音" }).isEnabled()).toBe(true);
    await screenshot(page, "empty-1480x960");
    await importThree(page);
    await page.getByRole("textbox", { name: "搜索 Cue" }).fill("没有这个");
    expect(await empty.locator("h3").textContent()).toBe("没有匹配的 Cue");
    expect(await empty.locator("p").textContent()).toContain("试试其他搜索关键词。");
    expect(problems(consoleLines)).toEqual([]);
    await page.close();
  });

  test("three imported files become three numbered cards and the notice counts them", async () => {
    const { page, consoleLines } = await openWorkbench();
    await importThree(page);
    expect(await names(page)).toEqual(["开场.wav", "主题.flac", "谢幕.mp3"]);
    expect(await page.locator(".cue-number").allTextContents()).toEqual(["01", "02", "03"]);
    expect(await page.locator(".cue-format").first().textContent()).toBe("WAV48 kHz · 2 CH");
    expect(await page.getByRole("status").filter({ hasText: "已导入" }).textContent()).toBe("已导入 3 条音频");
    expect((await callsOf(page, "import_audio")).map((args) => args.path)).toEqual(files);
    // The first new cue is focused and selected; its colour is the palette's first entry.
    expect(await selectedNames(page)).toEqual(["开场.wav"]);
    expect(await cards(page).first().evaluate((card) => card.style.getPropertyValue("--cue-start"))).toBe("rgb(177,51,86)");
    expect(await page.locator(".mini-wave path").first().getAttribute("d")).toMatch(/^M1\.00,/);
    await screenshot(page, "cards-1480x960");
    expect(problems(consoleLines)).toEqual([]);
    await page.close();
  });

  test("click, Ctrl-click, Shift-click and the marquee select; a plain click on the area clears", async () => {
    const { page } = await openWorkbench();
    await importThree(page);
    const select = (index: number) => cards(page).nth(index).locator(".cue-select");
    await select(1).click();
    expect(await selectedNames(page)).toEqual(["主题.flac"]);
    await select(2).click({ modifiers: ["Control"] });
    expect(await selectedNames(page)).toEqual(["主题.flac", "谢幕.mp3"]);
    expect(await page.locator(".selection-toolbar > span").textContent()).toBe("已选择 2 项");
    // The Ctrl-click set the anchor, so Shift selects from the third card back to the first.
    await select(0).click({ modifiers: ["Shift"] });
    expect(await selectedNames(page)).toEqual(["开场.wav", "主题.flac", "谢幕.mp3"]);
    // Neither a click nor a modified click launches while cards launch on double-click.
    expect(await callsOf(page, "launch_cue")).toEqual([]);

    const first = await box(cards(page).nth(0));
    const second = await box(cards(page).nth(1));
    const below = { x: first.x + 10, y: first.y + first.height + 40 };
    await page.mouse.move(below.x, below.y);
    await page.mouse.down();
    await page.mouse.move(second.x + 20, second.y + 20, { steps: 4 });
    expect(await page.locator(".selection-marquee").isVisible()).toBe(true);
    await page.mouse.up();
    expect(await page.locator(".selection-marquee").count()).toBe(0);
    expect(await selectedNames(page)).toEqual(["开场.wav", "主题.flac"]);

    // A press that moves less than 5 px is a click on the area: the selection empties.
    await page.mouse.move(below.x, below.y);
    await page.mouse.down();
    await page.mouse.move(below.x + 2, below.y + 2);
    await page.mouse.up();
    expect(await selectedNames(page)).toEqual([]);
    expect(await page.locator(".selection-toolbar > span").textContent()).toBe("空白处拖动框选 · Ctrl/⌘ 多选 · Shift 连选");

    await page.getByRole("button", { name: "全选当前列表" }).click();
    expect(await selectedNames(page)).toHaveLength(3);
    await page.close();
  });

  test("dragging a grip reorders: before the card it is let go on, or to the end past the last card", async () => {
    const { page } = await openWorkbench();
    await importThree(page);
    const last = await box(cards(page).nth(2));
    await dragGrip(page, "开场.wav", { x: last.x + last.width / 2, y: last.y + 30 });
    expect(await names(page)).toEqual(["主题.flac", "开场.wav", "谢幕.mp3"]);
    // Numbers and automatic colours follow the new order.
    expect(await page.locator(".cue-number").allTextContents()).toEqual(["01", "02", "03"]);
    expect(await cards(page).first().evaluate((card) => card.style.getPropertyValue("--cue-color"))).toBe("#ff426d");

    const end = await box(cards(page).nth(2));
    await dragGrip(page, "主题.flac", { x: end.x + end.width + 60, y: end.y + 30 });
    expect(await names(page)).toEqual(["开场.wav", "谢幕.mp3", "主题.flac"]);

    // A let-go on the dragged card itself or on the toolbar changes nothing.
    const own = await box(cards(page).nth(0));
    await dragGrip(page, "开场.wav", { x: own.x + 30, y: own.y + 30 });
    const toolbar = await box(page.locator(".selection-toolbar"));
    await dragGrip(page, "开场.wav", { x: toolbar.x + 10, y: toolbar.y + 5 });
    expect(await names(page)).toEqual(["开场.wav", "谢幕.mp3", "主题.flac"]);

    await page.getByRole("button", { name: "撤销" }).click();
    expect(await names(page)).toEqual(["主题.flac", "开场.wav", "谢幕.mp3"]);
    await page.close();
  });

  test("GO plays the focused cue; the card shows playing with progress from the polled status, then played", async () => {
    const { page, consoleLines } = await openWorkbench({ framesPerPoll: 12000 });
    await importThree(page);
    await cards(page).nth(1).locator(".cue-select").click();
    await page.locator(".go-btn").click();
    const launches = await callsOf(page, "launch_cue");
    expect(launches).toHaveLength(1);
    expect(launches[0]).toMatchObject({ play: true, frame: null, region: { start: 0, end: 480000 } });
    const playing = page.locator(".cue-card.is-playing");
    await playing.waitFor();
    expect(await playing.locator("h3").textContent()).toBe("主题.flac");
    expect(await playing.locator(".cue-tag").textContent()).toBe("正在播放");
    expect(await page.locator(".engine-badge").textContent()).toBe("正在播出");
    const scale = () => playing.locator(".cue-progress").evaluate((bar) => Number(/scaleX\(([\d.]+)\)/.exec(bar.style.transform)![1]));
    const early = await scale();
    await expect.poll(scale).toBeGreaterThan(early);
    expect(await page.locator(".cue-progress").count()).toBe(1);
    // The meter draws the polled peak (0.4) across its track; the bar keeps the track's layout width, so a new
    // peak at each poll lays nothing out.
    const meterBar = () =>
      page.locator(".meter span").evaluate((bar) => ({ drawn: bar.getBoundingClientRect().width, laidOut: (bar as HTMLElement).offsetWidth }));
    await expect.poll(meterBar).toEqual({ drawn: 14, laidOut: 35 });
    await screenshot(page, "playing-1480x960");
    // At its OUT the cue stops, and having played it reads as played.
    await expect.poll(() => cards(page).nth(1).locator(".cue-tag").textContent(), { timeout: 5000 }).toBe("✓ 已播放");
    expect(await page.locator(".engine-badge").textContent()).toBe("播放完成");
    await expect.poll(meterBar).toEqual({ drawn: 0, laidOut: 35 });
    expect(problems(consoleLines)).toEqual([]);
    await page.close();
  });

  test("the view switch shows at once, is saved, and steps back with the error when the save is refused", async () => {
    const { page } = await openWorkbench();
    await importThree(page);
    const content = page.locator(".cue-content");
    await page.getByRole("button", { name: "列表", exact: true }).click();
    expect(await content.getAttribute("class")).toBe("cue-content list");
    await expect.poll(async () => (await callsOf(page, "save_view")).map((args) => args.size)).toEqual(["list"]);
    expect(await page.getByRole("button", { name: "列表", exact: true }).getAttribute("aria-pressed")).toBe("true");
    await screenshot(page, "list-1480x960");

    await setFailure(page, "save_view", "设置文件无法写入");
    await page.getByRole("button", { name: "大图标", exact: true }).click();
    await expect.poll(() => page.getByRole("alert").textContent()).toBe("设置文件无法写入");
    expect(await content.getAttribute("class")).toBe("cue-content list");
    await setFailure(page, "save_view", null);
    await page.getByRole("button", { name: "小图标", exact: true }).click();
    await expect.poll(async () => (await callsOf(page, "save_view")).length).toBe(3);
    expect(await content.getAttribute("class")).toBe("cue-content small");
    await page.close();
  });

  test("a drop shows the overlay, then imports; a video goes through audio extraction", async () => {
    const { page } = await openWorkbench();
    await emit(page, "lumetra-native-drop", { type: "enter" });
    const overlay = page.locator(".file-drop-overlay");
    await overlay.waitFor();
    expect(await overlay.textContent()).toBe("松开以导入音频音频、视频和文件夹 · 视频自动提取 WAV · 加入当前节目分类");
    await emit(page, "lumetra-native-drop", { type: "drop", paths: ["/media/彩排.mp4", "/media/鼓.wav"] });
    await expect.poll(() => cards(page).count()).toBe(2);
    expect(await overlay.count()).toBe(0);
    expect((await callsOf(page, "extract_video_audio")).map((args) => args.path)).toEqual(["/media/彩排.mp4"]);
    expect(await page.locator(".cue-format").first().textContent()).toContain("WAV");
    expect(await page.getByRole("status").filter({ hasText: "已导入" }).textContent()).toBe(
      "已导入 2 条音频；已提取 1 个 WAV，在素材属性可查看文件路径",
    );
    await page.close();
  });

  test("the card menu opens on a card, launches from it and closes on Escape", async () => {
    const { page } = await openWorkbench();
    await importThree(page);
    await cards(page).nth(2).click({ button: "right", position: { x: 40, y: 40 } });
    const menu = page.getByRole("menu", { name: "素材操作" });
    expect(await menu.locator("strong").textContent()).toBe("谢幕.mp3");
    expect(await selectedNames(page)).toEqual(["谢幕.mp3"]);
    await page.keyboard.press("Escape");
    expect(await menu.count()).toBe(0);
    await cards(page).nth(2).click({ button: "right", position: { x: 40, y: 40 } });
    await menu.getByRole("menuitem", { name: "播放", exact: true }).click();
    expect((await callsOf(page, "launch_cue"))[0]).toMatchObject({ play: true, frame: null });
    await page.close();
  });

  test("stepping the focus with the keys scrolls the focused card into view; a click on a card half in view moves nothing", async () => {
    const many = Array.from({ length: 40 }, (_, index) => `/media/第${index + 1}段.wav`);
    const { page } = await openWorkbench({ pick: many });
    await page.getByRole("button", { name: "导入文件", exact: true }).click();
    await expect.poll(() => cards(page).count()).toBe(40);
    await cards(page).first().locator(".cue-select").click();
    for (let press = 0; press < 30; press++) await page.keyboard.press("ArrowDown");
    const area = await box(page.locator(".cue-content"));
    const focused = await box(page.locator(".cue-card.is-selected"));
    expect(await selectedNames(page)).toEqual(["第31段.wav"]);
    expect(focused.y).toBeGreaterThanOrEqual(area.y);
    expect(focused.y + focused.height).toBeLessThanOrEqual(area.y + area.height + 1);

    // A card cut by the area's lower edge stays where it is under the pointer when clicked.
    const content = page.locator(".cue-content");
    await content.evaluate((element) => (element.scrollTop = 0));
    const cut = await page.evaluate(() => {
      const shown = document.querySelector(".cue-content")!.getBoundingClientRect();
      const card = [...document.querySelectorAll(".cue-card")].find((element) => {
        const at = element.getBoundingClientRect();
        return at.top < shown.bottom && at.bottom > shown.bottom;
      });
      return card ? card.querySelector("h3")!.textContent : null;
    });
    expect(cut).not.toBeNull();
    const before = await box(page.locator(".cue-card", { hasText: cut! }));
    await page.mouse.click(before.x + before.width / 2, before.y + 12);
    expect(await selectedNames(page)).toEqual([cut]);
    expect((await box(page.locator(".cue-card", { hasText: cut! }))).y).toBe(before.y);
    await page.close();
  });

  test("at the window's minimum size the workbench fits without a document scroll bar", async () => {
    const { page } = await openWorkbench({}, { width: 1080, height: 720 });
    await importThree(page);
    await screenshot(page, "cards-1080x720");
    await page.getByRole("button", { name: "素材属性" }).click();
    await page.locator("#cue-inspector").waitFor();
    const scroll = await page.evaluate(() => [document.documentElement.scrollWidth, document.documentElement.scrollHeight]);
    expect(scroll).toEqual([1080, 720]);
    await screenshot(page, "inspector-1080x720");
    await page.close();
  });
});
