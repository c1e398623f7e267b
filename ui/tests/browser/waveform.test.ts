import { afterAll, beforeAll, describe, expect, test } from "vitest";
import type { Browser, Locator, Page } from "playwright-core";
import {
  callsOf, engineClip, holdStatus, installFakeEngine, releaseStatus, setEngineFrame, storeShow, type FakeEngineOptions,
} from "./fakeEngine";
import { launchChromium, origin, servePage, watchConsole } from "./harness";

let browser: Browser;
beforeAll(async () => {
  browser = await launchChromium();
});
afterAll(async () => {
  await browser?.close();
});

// The fake engine imports every file as 480000 frames of stereo at 48000 Hz.
const frames = 480000;
const startRegion = { start: 96000, end: 384000, fadeIn: 48000, fadeOut: 48000 };
type Region = typeof startRegion;

function storedCue(key: number, name: string, region: Region) {
  return {
    key,
    asset: { id: key, name, path: `/media/${name}`, sampleRate: 48000, channels: 2, frames, peaks: [] },
    name,
    group: "主节目 / MAIN",
    region,
    looped: false,
    color: "#ff426d",
    colorMode: "auto",
  };
}

const show = {
  version: 1,
  groups: ["开场 / OPENING", "主节目 / MAIN", "返场 / ENCORE"],
  cues: [storedCue(1, "序曲.wav", startRegion), storedCue(2, "尾声.wav", { start: 0, end: frames, fadeIn: 0, fadeOut: 0 })],
};

async function openWorkbench(options: FakeEngineOptions = {}) {
  const page = await browser.newPage({ viewport: { width: 1480, height: 960 } });
  const consoleLines = watchConsole(page);
  await servePage(page);
  await installFakeEngine(page, options);
  await storeShow(page, show);
  await page.goto(`${origin}/`);
  await expect.poll(() => page.locator(".cue-card").count()).toBe(2);
  await expect.poll(async () => (await callsOf(page, "workspace_status")).length).toBeGreaterThan(1);
  await page.getByRole("button", { name: "素材属性" }).click();
  return { page, consoleLines };
}

const problems = (lines: string[]) => lines.filter((line) => line.startsWith("error") || line.startsWith("pageerror"));

async function screenshot(page: Page, name: string) {
  const folder = process.env.LUMETRA_SCREENSHOTS;
  if (folder) await page.screenshot({ path: `${folder}/${name}.png` });
}

async function box(locator: Locator) {
  const found = await locator.boundingBox();
  if (!found) throw new Error("element has no box");
  return found;
}

const view = (page: Page) => page.locator(".deck-wave .wave-svg");
const handle = (page: Page, edge: "IN" | "OUT") => page.getByRole("slider", { name: edge === "IN" ? "拖动设置 IN 入点" : "拖动设置 OUT 出点" });

/** The focused cue's region as the page shows it: IN and OUT on the handles, the fades in the inspector. */
async function shownRegion(page: Page): Promise<Region> {
  const number = async (locator: Locator, attribute: string | null) =>
    Number(attribute ? await locator.getAttribute(attribute) : await locator.inputValue());
  return {
    start: await number(handle(page, "IN"), "aria-valuenow"),
    end: await number(handle(page, "OUT"), "aria-valuenow"),
    fadeIn: Math.round((await number(page.getByRole("spinbutton", { name: "渐入秒数" }), null)) * 48000),
    fadeOut: Math.round((await number(page.getByRole("spinbutton", { name: "渐出秒数" }), null)) * 48000),
  };
}

/** Presses a handle in its middle, moves by `dx` px and lets go; returns the view's width for the arithmetic. */
async function dragHandle(page: Page, edge: "IN" | "OUT", dx: number): Promise<number> {
  const grip = await box(handle(page, edge));
  const x = Math.round(grip.x + grip.width / 2);
  const y = Math.round(grip.y + grip.height / 2);
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + dx / 2, y, { steps: 3 });
  await page.mouse.move(x + dx, y, { steps: 3 });
  await page.mouse.up();
  return (await box(view(page))).width;
}

const fit = (region: Region): Region => ({
  ...region,
  fadeIn: Math.min(region.fadeIn, region.end - region.start),
  fadeOut: Math.min(region.fadeOut, region.end - region.start),
});

describe("the waveform editor in the deck", () => {
  test("without a focused cue it invites an import, has no handles and cannot take the focus", async () => {
    const page = await browser.newPage({ viewport: { width: 1480, height: 960 } });
    await servePage(page);
    await installFakeEngine(page);
    await page.goto(`${origin}/`);
    await expect.poll(async () => (await callsOf(page, "workspace_status")).length).toBeGreaterThan(1);
    expect(await page.locator(".deck-wave .wave-ruler span").allTextContents()).toEqual(Array(9).fill("00:00"));
    expect(await view(page).locator("text").textContent()).toBe("导入音频后显示真实双声道波形");
    expect(await view(page).getAttribute("class")).toBe("wave-svg empty-wave");
    expect(await view(page).getAttribute("tabindex")).toBe("-1");
    expect(await page.locator(".wave-handle").count()).toBe(0);
    expect(await page.locator(".wave-heading strong").textContent()).toBe("波形工作区");
    expect(await page.getByRole("button", { name: "恢复整段音频范围" }).isDisabled()).toBe(true);
    await page.close();
  });

  test("handle drags give the region of the edge arithmetic, and undo steps back each drag once", async () => {
    const { page, consoleLines } = await openWorkbench();
    expect(await shownRegion(page)).toEqual(startRegion);
    expect(await page.locator(".deck-wave .wave-ruler span").allTextContents()).toEqual(
      ["00:00", "00:01", "00:02", "00:03", "00:05", "00:06", "00:07", "00:08", "00:10"],
    );
    const moved = (from: number, dx: number, width: number) => Math.round(from + (dx / width) * frames);
    // edge, pointer travel in px, the region it must give for the view's width
    const drags: Array<[string, "IN" | "OUT", number, (width: number) => Region]> = [
      ["OUT into the region cuts both fades", "OUT", -300, (w) => fit({ ...startRegion, end: moved(384000, -300, w) })],
      ["OUT past the source's end stops there", "OUT", 900, () => ({ ...startRegion, end: frames })],
      ["OUT across IN stops one frame after it", "OUT", -900, () => ({ start: 96000, end: 96001, fadeIn: 1, fadeOut: 1 })],
      ["IN a little to the right keeps the fades", "IN", 40, (w) => ({ ...startRegion, start: moved(96000, 40, w) })],
      ["IN before the source's start stops at 0", "IN", -600, () => ({ ...startRegion, start: 0 })],
      ["IN across OUT stops one frame before it", "IN", 900, () => ({ start: 383999, end: 384000, fadeIn: 1, fadeOut: 1 })],
      ["IN close to OUT cuts both fades", "IN", 380, (w) => fit({ ...startRegion, start: moved(96000, 380, w) })],
    ];
    for (const [what, edge, dx, expected] of drags) {
      const width = await dragHandle(page, edge, dx);
      await expect.poll(() => shownRegion(page), { message: what }).toEqual(expected(width));
      expect(await page.getByRole("button", { name: "撤销" }).isEnabled()).toBe(true);
      await page.getByRole("button", { name: "撤销" }).click();
      await expect.poll(() => shownRegion(page), { message: `${what}, undone` }).toEqual(startRegion);
      expect(await page.getByRole("button", { name: "撤销" }).isEnabled(), `${what}: one undo step`).toBe(false);
    }
    // A drag that ends where it began commits nothing.
    await dragHandle(page, "IN", 0);
    expect(await page.getByRole("button", { name: "撤销" }).isEnabled()).toBe(false);
    expect(await callsOf(page, "launch_cue")).toEqual([]);
    expect(problems(consoleLines)).toEqual([]);
    await page.close();
  });

  test("Escape during a drag drops the preview, and the range label shows the previewed region", async () => {
    const { page } = await openWorkbench();
    const grip = await box(handle(page, "OUT"));
    await page.mouse.move(grip.x + 24, grip.y + 12);
    await page.mouse.down();
    await page.mouse.move(grip.x - 200, grip.y + 12, { steps: 4 });
    const label = page.locator(".wave-range-preview");
    await screenshot(page, "waveform-drag-1480x960");
    expect(await label.textContent()).toMatch(/^IN 00:02\.000 · OUT 00:0\d\.\d{3} · \d+ 采样$/);
    await page.keyboard.press("Escape");
    expect(await label.count()).toBe(0);
    await page.mouse.up();
    expect(await shownRegion(page)).toEqual(startRegion);
    expect(await page.getByRole("button", { name: "撤销" }).isEnabled()).toBe(false);
    await page.close();
  });

  test("zoom keeps the point under the pointer in place, and a click seeks to the frame under it", async () => {
    const { page, consoleLines } = await openWorkbench();
    const area = await box(view(page));
    const windowOf = async () => {
      const [x, , w] = (await view(page).getAttribute("viewBox"))!.split(" ").map(Number);
      return { start: x! / 1000, span: w! / 1000 };
    };
    const fractionAt = async (px: number) => {
      const { start, span } = await windowOf();
      return start + ((px - area.x) / area.width) * span;
    };
    const pointer = Math.round(area.x + area.width * 0.25);
    await page.mouse.move(pointer, area.y + area.height / 2);
    const before = await fractionAt(pointer);
    for (let notch = 1; notch <= 6; notch += 1) {
      await page.mouse.wheel(0, -100);
      await expect.poll(async () => (await windowOf()).span).toBeCloseTo(1 / 1.25 ** notch, 9);
      expect(await fractionAt(pointer)).toBeCloseTo(before, 9);
    }
    // The IN handle follows the zoomed window.
    const { start, span } = await windowOf();
    const inBox = await box(handle(page, "IN"));
    expect(inBox.x - area.x).toBeCloseTo(((96000 / frames - start) / span) * area.width, -1);
    // Shift and the wheel scroll the window by a tenth of its width; zooming out returns to the whole source.
    await page.keyboard.down("Shift");
    await page.mouse.wheel(0, 100);
    await page.keyboard.up("Shift");
    await expect.poll(async () => (await windowOf()).start).toBeCloseTo(start + span * 0.1, 9);
    const seekAt = Math.round(area.x + area.width * 0.55);
    const expectedFrame = Math.round((await fractionAt(seekAt)) * frames);
    await page.mouse.click(seekAt, area.y + area.height / 2);
    await expect.poll(() => callsOf(page, "launch_cue")).toHaveLength(1);
    const [launch] = await callsOf(page, "launch_cue");
    expect(launch).toMatchObject({ play: false, frame: expectedFrame });
    for (let notch = 0; notch < 12; notch += 1) await page.mouse.wheel(0, 100);
    await expect.poll(() => view(page).getAttribute("viewBox")).toBe("0 0 1000 150");
    expect(problems(consoleLines)).toEqual([]);
    await page.close();
  });

  test("zoomed in past IN, its grip waits at the view's left side and a drag puts IN under the pointer", async () => {
    const { page } = await openWorkbench();
    const area = await box(view(page));
    await page.mouse.move(Math.round(area.x + area.width * 0.75), area.y + area.height / 2);
    for (let notch = 0; notch < 6; notch += 1) await page.mouse.wheel(0, -100);
    await expect.poll(async () => Number((await view(page).getAttribute("viewBox"))!.split(" ")[2])).toBeCloseTo(1000 / 1.25 ** 6, 6);
    const [x, , w] = (await view(page).getAttribute("viewBox"))!.split(" ").map(Number);
    const [start, span] = [x! / 1000, w! / 1000];
    expect(start).toBeGreaterThan(96000 / frames);
    expect((await box(handle(page, "IN"))).x).toBeCloseTo(area.x, 0);
    await dragHandle(page, "IN", 120);
    const expected = (start + (120 / area.width) * span) * frames;
    await expect.poll(async () => Number(await handle(page, "IN").getAttribute("aria-valuenow"))).toBeGreaterThan(expected - 50);
    expect(Number(await handle(page, "IN").getAttribute("aria-valuenow"))).toBeLessThan(expected + 50);
    await page.close();
  });

  test("the cursor buttons clamp the region and cut fades; an unchanged edge is no edit", async () => {
    const { page } = await openWorkbench();
    const undo = page.getByRole("button", { name: "撤销" });
    // Stepping the focus puts the cursor on IN: IN at the cursor changes nothing.
    await page.getByRole("button", { name: "下一条 Cue" }).click();
    await page.getByRole("button", { name: "上一条 Cue" }).click();
    await page.getByRole("button", { name: "游标 → IN" }).click();
    await page.getByRole("button", { name: "将游标设为 IN 入点" }).click();
    expect(await undo.isEnabled()).toBe(false);
    // Load the cue paused inside the region, then let the engine report a position before IN.
    await view(page).focus();
    await page.keyboard.press("ArrowRight");
    await expect.poll(() => callsOf(page, "launch_cue")).toHaveLength(1);
    expect((await callsOf(page, "launch_cue"))[0]).toMatchObject({ play: false, frame: 96000 + 4800 });
    await setEngineFrame(page, 20000);
    await expect.poll(() => page.locator(".wave-heading .mono").textContent()).toBe("00:00.416");
    await page.getByRole("button", { name: "游标 → OUT" }).click();
    await expect.poll(() => shownRegion(page)).toEqual({ start: 96000, end: 96001, fadeIn: 1, fadeOut: 1 });
    await undo.click();
    await expect.poll(() => shownRegion(page)).toEqual(startRegion);
    // A cursor 24000 frames after IN: the fades no longer fit and are cut to the new length.
    await page.getByRole("button", { name: "下一条 Cue" }).click();
    await page.getByRole("button", { name: "上一条 Cue" }).click();
    await expect.poll(() => page.locator(".deck-wave .wave-svg").getAttribute("aria-valuenow")).toBe("96000");
    await view(page).focus();
    // Each step starts from the position the engine reports, so the next press waits for it.
    for (let step = 1; step <= 5; step += 1) {
      await page.keyboard.press("ArrowRight");
      await expect.poll(() => view(page).getAttribute("aria-valuenow")).toBe(String(96000 + step * 4800));
    }
    await page.getByRole("button", { name: "将游标设为 OUT 出点" }).click();
    await expect.poll(() => shownRegion(page)).toEqual({ start: 96000, end: 120000, fadeIn: 24000, fadeOut: 24000 });
    await undo.click();
    await expect.poll(() => shownRegion(page)).toEqual(startRegion);
    expect(await undo.isEnabled()).toBe(false);
    await page.close();
  });

  test("every focus change puts the cursor on the new cue's IN, and the marker and split keys act on that frame", async () => {
    const { page, consoleLines } = await openWorkbench({ savePath: "/shows/巡演.lumetra" });
    const undo = page.getByRole("button", { name: "撤销" });
    const cards = page.locator(".cue-card");
    const shownFrame = () => view(page).getAttribute("aria-valuenow");
    /** The second cue loaded paused at its OUT (480000) or inside the first cue's region (144000). */
    async function seekSecond(where: "OUT" | "inside") {
      await page.getByRole("button", { name: "下一条 Cue" }).click();
      await view(page).focus();
      if (where === "OUT") {
        await page.keyboard.press("End");
        await expect.poll(shownFrame).toBe("480000");
        return;
      }
      await page.keyboard.press("Home");
      await expect.poll(shownFrame).toBe("0");
      for (let step = 1; step <= 3; step += 1) {
        await page.keyboard.press("Shift+ArrowRight");
        await expect.poll(shownFrame).toBe(String(step * 48000));
      }
    }
    // how the first cue gets the focus, where the second cue's cursor stood before
    const focusChanges: Array<[string, "OUT" | "inside" | null, () => Promise<void>]> = [
      ["start-up", null, async () => undefined],
      ["the context menu", "OUT", async () => {
        await cards.nth(0).click({ button: "right", position: { x: 40, y: 40 } });
        // Escape would also clear the focus: a press elsewhere closes the menu.
        await page.locator(".wave-heading").click();
        expect(await page.getByRole("menu").count()).toBe(0);
      }],
      ["the marquee", "inside", async () => {
        const first = await box(cards.nth(0));
        await page.mouse.move(first.x + 10, first.y + first.height + 40);
        await page.mouse.down();
        await page.mouse.move(first.x + 20, first.y + 20, { steps: 4 });
        await page.mouse.up();
      }],
      ["select all", "OUT", () => page.getByRole("button", { name: "全选当前列表" }).click()],
      ["undo", "inside", async () => {
        await page.getByRole("button", { name: "将游标设为 IN 入点" }).click();
        await expect.poll(() => handle(page, "IN").getAttribute("aria-valuenow")).toBe("144000");
        await undo.click();
      }],
      ["opening a show", "OUT", async () => {
        await page.getByRole("button", { name: "保存演出" }).click();
        await expect.poll(() => callsOf(page, "write_show")).toHaveLength(1);
        await page.getByRole("button", { name: "加载演出" }).click();
        await expect.poll(async () => page.locator(".message").allTextContents()).toContain("已打开工程：2 条素材");
      }],
    ];
    for (const [what, second, focusFirst] of focusChanges) {
      if (second) await seekSecond(second);
      await focusFirst();
      await expect.poll(() => page.locator(".wave-heading strong").textContent(), { message: what }).toBe("序曲.wav");
      expect(await shownFrame(), `${what}: the editor shows the cue's IN`).toBe("96000");
      await page.getByRole("button", { name: "将游标设为 IN 入点" }).click();
      expect(await shownRegion(page), `${what}: ↦ IN`).toEqual(startRegion);
      await page.getByRole("button", { name: "将游标设为 OUT 出点" }).click();
      await expect.poll(() => shownRegion(page), { message: `${what}: OUT ↤` }).toEqual({ start: 96000, end: 96001, fadeIn: 1, fadeOut: 1 });
      await undo.click();
      await expect.poll(() => shownRegion(page)).toEqual(startRegion);
      await page.keyboard.press("Control+KeyB");
      await expect.poll(() => page.locator(".message.error").textContent(), { message: `${what}: split` }).toContain("分割点必须位于 IN 与 OUT 之间");
      expect(await cards.count()).toBe(2);
      await page.getByRole("button", { name: "关闭错误提示" }).click();
    }
    expect(problems(consoleLines)).toEqual([]);
    await page.close();
  });

  test("during playback a handle drag and the whole-source button pause first, then apply the region", async () => {
    const { page } = await openWorkbench();
    // The second cue plays; the first is focused again without launching it.
    await page.getByRole("button", { name: "下一条 Cue" }).click();
    await page.getByRole("button", { name: /^GO/ }).click();
    await expect.poll(() => page.locator(".playing-name small").textContent()).toBe("正在播放");
    await page.getByRole("button", { name: "上一条 Cue" }).click();
    expect(await page.getByRole("button", { name: "游标 → IN" }).isDisabled()).toBe(true);
    const reset = page.getByRole("button", { name: "恢复整段音频范围" });
    expect(await reset.isEnabled()).toBe(true);
    const sent = await page.evaluate(() => (window as unknown as { __fakeShellCalls: unknown[] }).__fakeShellCalls.length);
    await reset.click();
    await expect.poll(() => shownRegion(page)).toEqual({ start: 0, end: frames, fadeIn: 48000, fadeOut: 48000 });
    const after = await page.evaluate(
      (from) =>
        (window as unknown as { __fakeShellCalls: Array<{ command: string; args: Record<string, unknown> }> }).__fakeShellCalls
          .slice(from)
          .filter((call) => call.command !== "workspace_status"),
      sent,
    );
    expect(after[0]).toMatchObject({ command: "transport", args: { action: "pause" } });
    await expect.poll(() => page.locator(".playing-name small").textContent()).toBe("已停止 / 待机");
    expect(await reset.isDisabled()).toBe(true);

    // The focused cue itself playing: the press pauses, the release commits once under a new key, loaded paused.
    await page.getByRole("button", { name: /^GO/ }).click();
    await expect.poll(() => page.locator(".playing-name small").textContent()).toBe("正在播放");
    const launches = (await callsOf(page, "launch_cue")).length;
    await dragHandle(page, "OUT", -400);
    await expect.poll(async () => (await callsOf(page, "launch_cue")).length).toBe(launches + 1);
    const relaunch = (await callsOf(page, "launch_cue")).at(-1)!;
    expect(relaunch.play).toBe(false);
    expect((relaunch.region as Region).end).toBeLessThan(frames);
    expect(await page.locator(".playing-name small").textContent()).toBe("已停止 / 待机");
    await page.close();
  });

  test("region edits faster than the poll leave the engine on the page's cue, paused at the cursor; a held key is one undo step", async () => {
    const { page, consoleLines } = await openWorkbench();
    const undo = page.getByRole("button", { name: "撤销" });
    const deckState = page.locator(".playing-name small");
    await page.getByRole("button", { name: /^GO/ }).click();
    await expect.poll(() => deckState.textContent()).toBe("正在播放");
    // From here on the page's last status names the cue under its first key, playing.
    await holdStatus(page);
    await dragHandle(page, "OUT", -200);
    await dragHandle(page, "IN", 60);
    await handle(page, "OUT").focus();
    await page.keyboard.down("ArrowLeft");
    for (let repeat = 0; repeat < 5; repeat += 1) await page.keyboard.down("ArrowLeft");
    await page.keyboard.up("ArrowLeft");
    const edited = await shownRegion(page);
    const cursor = Number(await view(page).getAttribute("aria-valuenow"));
    await releaseStatus(page);

    // The deck names the loaded cue only when the engine's key is the page's.
    await expect.poll(() => page.locator(".playing-name strong").textContent()).toBe("序曲.wav");
    expect(await deckState.textContent()).toBe("已停止 / 待机");
    expect(await engineClip(page)).toMatchObject({ frame: cursor, playing: false, region: edited });
    expect(await page.getByRole("button", { name: "暂停", exact: true }).isEnabled()).toBe(true);
    expect(await view(page).getAttribute("aria-valuenow")).toBe(String(cursor));
    // The held key, the IN drag and the OUT drag: three steps back to the region before them.
    for (const step of ["the held key", "the IN drag", "the OUT drag"]) {
      expect(await undo.isEnabled(), step).toBe(true);
      await undo.click();
    }
    await expect.poll(() => shownRegion(page)).toEqual(startRegion);
    expect(await undo.isEnabled()).toBe(false);
    expect(problems(consoleLines)).toEqual([]);
    await page.close();
  });

  test("the edit view splits the focused cue at the cursor set on the waveform", async () => {
    const { page } = await openWorkbench();
    await page.getByRole("button", { name: "音频编辑" }).click();
    const split = page.getByRole("button", { name: "在游标处分割" });
    // The cursor on IN cannot split; a tenth of a second later it can.
    await page.getByRole("button", { name: "下一条 Cue" }).click();
    await page.getByRole("button", { name: "上一条 Cue" }).click();
    expect(await split.isDisabled()).toBe(true);
    await view(page).focus();
    await page.keyboard.press("ArrowRight");
    await expect.poll(() => split.isEnabled()).toBe(true);
    await split.click();
    await expect.poll(() => page.locator(".cue-card h3").allTextContents()).toEqual(["序曲.wav / A", "序曲.wav / B", "尾声.wav"]);
    expect(await shownRegion(page)).toEqual({ start: 96000, end: 100800, fadeIn: 4800, fadeOut: 0 });
    expect(await page.locator(".message").textContent()).toContain("分割完成，源文件保持完整。将片段按顺序加入导出队列。");
    await page.close();
  });
});
