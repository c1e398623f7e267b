import { afterAll, beforeAll, describe, expect, test } from "vitest";
import type { Browser, Page } from "playwright-core";
import { copySettings, defaultSettings, type Settings } from "../../src/native/Settings";
import { callsOf, emit, installFakeEngine, type FakeEngineOptions } from "./fakeEngine";
import { launchChromium, origin, servePage, watchConsole } from "./harness";

let browser: Browser;
beforeAll(async () => {
  browser = await launchChromium();
});
afterAll(async () => {
  await browser?.close();
});

const files = ["/media/开场.wav", "/media/主题.flac", "/media/谢幕.mp3"];

async function openWorkbench(options: FakeEngineOptions = {}) {
  const context = await browser.newContext({ viewport: { width: 1480, height: 960 }, permissions: ["clipboard-read", "clipboard-write"] });
  const page = await context.newPage();
  const consoleLines = watchConsole(page);
  await servePage(page);
  await installFakeEngine(page, { pick: files, ...options });
  await page.goto(`${origin}/`);
  await expect.poll(async () => (await callsOf(page, "workspace_status")).length).toBeGreaterThan(1);
  return { page, consoleLines, close: () => context.close() };
}

async function importThree(page: Page) {
  await page.getByRole("button", { name: "导入文件", exact: true }).click();
  await expect.poll(() => page.locator(".cue-card").count()).toBe(3);
}

const problems = (lines: string[]) => lines.filter((line) => line.startsWith("error") || line.startsWith("pageerror"));
const names = (page: Page) => page.locator(".cue-card h3").allTextContents();
const notice = (page: Page) => page.locator(".message").allTextContents();
const clipboardText = (page: Page) => page.evaluate(() => navigator.clipboard.readText());
const engineCalls = async (page: Page) =>
  [...(await callsOf(page, "launch_cue")).map((args) => `launch ${String(args.cue)}`), ...(await callsOf(page, "transport")).map((args) => String(args.action))];
const validation = (page: Page) => page.locator(".settings-validation").allTextContents();

/** Copies the first card and shows the group "主节目" as the paste target; the cards shown there. */
async function copyFirstCueIntoMain(page: Page) {
  await page.locator(".cue-card").first().click();
  await page.keyboard.press("Control+KeyC");
  await expect.poll(async () => (await notice(page)).join("")).toContain("已复制 1 条 Cue");
  await page.getByRole("button", { name: /主节目/ }).first().click();
  return page.locator(".cue-card").count();
}

async function openTab(page: Page, label: string) {
  await page.locator(".top-settings").click();
  await page.locator(".settings-nav").getByRole("button", { name: label, exact: true }).click();
}

async function screenshot(page: Page, name: string) {
  const folder = process.env.LUMETRA_SCREENSHOTS;
  if (folder) await page.screenshot({ path: `${folder}/${name}.png`, fullPage: true });
}

function settingsWith(change: (settings: Settings) => void): Settings {
  const settings = copySettings(defaultSettings);
  change(settings);
  return settings;
}

describe("shortcuts in the workbench", () => {
  test("Space plays the focused cue, P pauses, S stops, arrows step the focus, and GO shows the play key", async () => {
    const { page, consoleLines, close } = await openWorkbench();
    await importThree(page);
    await page.locator(".cue-card").first().click();
    expect(await page.locator(".go-btn span").textContent()).toBe("空格");
    const before = (await callsOf(page, "launch_cue")).length;
    await page.locator("body").click({ position: { x: 5, y: 900 } });
    await page.keyboard.press("ArrowDown");
    await expect.poll(() => page.locator(".cue-card.is-focused h3, .cue-card.is-selected h3").first().textContent()).toBe("主题.flac");
    await page.keyboard.press("Space");
    await expect.poll(async () => (await callsOf(page, "launch_cue")).length).toBe(before + 1);
    expect((await callsOf(page, "launch_cue")).at(-1)!.play).toBe(true);
    await page.keyboard.press("KeyP");
    await page.keyboard.press("KeyS");
    await expect.poll(async () => (await engineCalls(page)).slice(-2)).toEqual(["pause", "stop"]);
    expect(problems(consoleLines)).toEqual([]);
    await close();
  });

  test("page keys switch pages; on the settings page no shortcut acts; Space on a focused button is GO", async () => {
    const { page, close } = await openWorkbench();
    await importThree(page);
    const activePage = () => page.locator(".app-nav button.active").getAttribute("aria-label");
    await page.locator("body").click({ position: { x: 5, y: 900 } });
    await page.keyboard.press("F2");
    await expect.poll(activePage).toBe("音频编辑");
    await page.keyboard.press("F1");
    await expect.poll(activePage).toBe("演出工作台");
    await page.keyboard.press("Control+Digit4");
    await expect.poll(async () => (await callsOf(page, "save_view")).map((args) => args.size)).toEqual(["list"]);
    await page.keyboard.press("Control+Comma");
    await page.locator(".settings-page").waitFor();
    expect(await page.locator(".settings-nav button.selected").textContent()).toBe("外观与工作区");
    await page.locator(".settings-nav").click({ position: { x: 5, y: 5 } });
    await page.keyboard.press("Space");
    await page.keyboard.press("F1");
    await page.waitForTimeout(150);
    expect(await page.locator(".settings-page").count()).toBe(1);
    await page.getByRole("button", { name: "返回演出" }).click();
    const picks = (await callsOf(page, "plugin:dialog|open")).length;
    await page.getByRole("button", { name: "导入文件", exact: true }).focus();
    await page.keyboard.press("Space");
    await expect.poll(async () => (await callsOf(page, "launch_cue")).length).toBe(1);
    expect((await callsOf(page, "plugin:dialog|open")).length).toBe(picks);
    await close();
  });

  test("a held seek key repeats, a held Space toggles once", async () => {
    const { page, close } = await openWorkbench();
    await importThree(page);
    await page.locator("body").click({ position: { x: 5, y: 900 } });
    const transports = async () => (await callsOf(page, "transport")).length;
    const launches = async () => (await callsOf(page, "launch_cue")).length;
    const start = await launches();
    await page.keyboard.down("Space");
    for (let repeat = 0; repeat < 3; repeat += 1) await page.keyboard.down("Space");
    await page.keyboard.up("Space");
    await expect.poll(launches).toBe(start + 1);
    const seeksBefore = (await launches()) + (await transports());
    await page.keyboard.down("ArrowRight");
    for (let repeat = 0; repeat < 3; repeat += 1) await page.keyboard.down("ArrowRight");
    await page.keyboard.up("ArrowRight");
    await expect.poll(async () => (await launches()) + (await transports()) - seeksBefore).toBeGreaterThanOrEqual(4);

    // Space held while another window takes the focus: its release goes there, and the web view flags the
    // next press as a repeat. That press is a new one and pauses.
    const sent = async (action: string) => (await callsOf(page, "transport")).filter((call) => call.action === action).length;
    const [plays, pauses] = [await sent("play"), await sent("pause")];
    await page.keyboard.down("Space");
    await expect.poll(() => sent("play")).toBe(plays + 1);
    await expect.poll(() => page.locator(".playing-name small").textContent()).toBe("正在播放");
    await page.evaluate(() => window.dispatchEvent(new Event("blur")));
    await page.keyboard.down("Space");
    await page.keyboard.up("Space");
    await expect.poll(() => sent("pause")).toBe(pauses + 1);
    await close();
  });

  test("typing in the search box triggers nothing; Ctrl+C and Ctrl+V there copy and paste its text, not cues", async () => {
    const { page, close } = await openWorkbench();
    await importThree(page);
    await page.locator(".cue-card").first().click();
    const search = page.getByRole("textbox", { name: "搜索 Cue" });
    await search.click();
    await page.keyboard.type("开 s");
    expect(await search.inputValue()).toBe("开 s");
    await page.keyboard.press("Control+KeyA");
    await page.keyboard.press("Control+KeyC");
    expect(await clipboardText(page)).toBe("开 s");
    await page.keyboard.press("End");
    await page.keyboard.press("Control+KeyV");
    expect(await search.inputValue()).toBe("开 s开 s");
    await search.fill("");
    expect(await names(page)).toEqual(["开场.wav", "主题.flac", "谢幕.mp3"]);
    expect((await notice(page)).join("")).not.toContain("已复制");
    expect(await engineCalls(page)).toEqual([]);
    await close();
  });

  test("in the inspector's read-only name field Space is still GO, while letters, Delete, Ctrl+A and Ctrl+C keep to it", async () => {
    const { page, close } = await openWorkbench();
    await importThree(page);
    await page.locator(".cue-card").first().click();
    await page.locator("#inspector-toggle").click();
    await page.getByRole("textbox", { name: "Cue 名称" }).click();
    await page.keyboard.press("Control+KeyA");
    await page.keyboard.press("Control+KeyC");
    expect(await clipboardText(page)).toBe("开场.wav");
    expect(await page.locator(".cue-card.is-selected").count()).toBe(1);
    // Letters and Delete stay with the field: no marker set, no cue removed.
    await page.keyboard.press("KeyO");
    await page.keyboard.press("Delete");
    expect(await names(page)).toHaveLength(3);
    expect(await engineCalls(page)).toEqual([]);
    const before = (await callsOf(page, "launch_cue")).length;
    await page.keyboard.press("Space");
    await expect.poll(async () => (await callsOf(page, "launch_cue")).length).toBe(before + 1);
    expect((await callsOf(page, "launch_cue")).at(-1)!.play).toBe(true);
    await close();
  });

  test("Ctrl+C and Ctrl+V in the inspector's fields work on their text; outside them they copy and paste cues", async () => {
    const { page, close } = await openWorkbench();
    await importThree(page);
    await page.locator(".cue-card").first().click();
    await page.locator("#inspector-toggle").click();
    const name = page.getByRole("textbox", { name: "Cue 名称" });
    await name.click();
    await page.keyboard.press("Control+KeyA");
    await page.keyboard.press("Control+KeyC");
    expect(await clipboardText(page)).toBe("开场.wav");
    const fieldIn = page.getByRole("spinbutton", { name: "IN 采样帧" });
    await page.evaluate(() => navigator.clipboard.writeText("1200"));
    await fieldIn.click();
    await page.keyboard.press("Control+KeyA");
    await page.keyboard.press("Control+KeyV");
    expect(await fieldIn.inputValue()).toBe("1200");
    await page.keyboard.press("Escape");
    expect(await names(page)).toHaveLength(3);
    expect((await notice(page)).join("")).not.toContain("已复制");

    // Text selected in the page is copied as text, not as cues.
    await page.getByText("等待播放", { exact: true }).selectText();
    await page.keyboard.press("Control+KeyC");
    expect(await clipboardText(page)).toBe("等待播放");
    expect((await notice(page)).join("")).not.toContain("已复制");

    await page.evaluate(() => window.getSelection()!.removeAllRanges());
    const shown = await copyFirstCueIntoMain(page);
    await page.keyboard.press("Control+KeyV");
    await expect.poll(() => page.locator(".cue-card").count()).toBe(shown + 1);
    expect(await clipboardText(page)).toBe("等待播放");
    await close();
  });
});

describe("held keys", () => {
  test("a held Ctrl+V pastes the copied cues once; a key held to learn is learned once and learning stays ended", async () => {
    const { page, close } = await openWorkbench();
    await importThree(page);
    const shown = await copyFirstCueIntoMain(page);
    await page.keyboard.down("Control");
    for (let press = 0; press < 6; press += 1) await page.keyboard.down("KeyV");
    await page.keyboard.up("KeyV");
    await page.keyboard.up("Control");
    await expect.poll(() => page.locator(".cue-card").count()).toBe(shown + 1);
    await page.waitForTimeout(200);
    expect(await page.locator(".cue-card").count()).toBe(shown + 1);

    await openTab(page, "USB / 蓝牙控制器");
    const row = page.locator(".controller-row").filter({ has: page.getByText("渐停", { exact: true }) });
    for (const [learned, key] of ["Space", "Enter"].entries()) {
      await page.getByRole("button", { name: "学习控制器 渐停" }).click();
      for (let press = 0; press < 4; press += 1) await page.keyboard.down(key);
      await page.keyboard.up(key);
      await expect.poll(() => row.locator(".controller-chip").count()).toBe(learned + 1);
      await page.waitForTimeout(200);
      expect(await page.locator(".controller-learning").count()).toBe(0);
      expect(await row.getAttribute("class")).toBe("controller-row");
    }
    await close();
  });
});

describe("the shortcut and controller editors", () => {
  test("a recorded conflict and a reserved key give their texts; Escape records, Shift alone does not, clear and reset", async () => {
    const { page, consoleLines, close } = await openWorkbench();
    await openTab(page, "全部快捷键");
    expect(await page.locator(".shortcut-heading span").textContent()).toBe("共 45 个可配置操作 · 支持单键、功能键及组合键");
    expect(await page.locator(".setting-card h3").allTextContents()).toEqual(["播放", "演出文件", "选择与编辑", "工作区"]);
    const field = (label: string) => page.getByRole("textbox", { name: `快捷键 ${label}`, exact: true });
    expect(await field("导入文件夹").inputValue()).toBe("Ctrl + Shift + I");
    await field("保存演出").click();
    expect(await field("保存演出").inputValue()).toBe("请按快捷键…");
    await screenshot(page, "shortcuts-recording");
    await page.keyboard.press("Control+KeyL");
    expect(await field("保存演出").inputValue()).toBe("Ctrl + L");
    expect(await validation(page)).toEqual(["快捷键冲突：保存演出 与 演出锁定 / 解锁"]);
    await field("保存演出").click();
    await page.keyboard.press("Control+KeyW");
    expect(await validation(page)).toEqual(["系统保留快捷键：保存演出，请更换组合键"]);
    await field("保存演出").click();
    await page.keyboard.press("Meta+KeyD");
    expect(await validation(page)).toEqual(["系统保留快捷键：保存演出，请更换组合键"]);
    await field("重命名素材").click();
    await page.keyboard.down("Shift");
    await page.keyboard.up("Shift");
    expect(await field("重命名素材").inputValue()).toBe("请按快捷键…");
    await page.keyboard.press("Escape");
    expect(await field("重命名素材").inputValue()).toBe("Escape");
    // The Apple pass runs first and finds the conflict before the other pass finds the reserved key.
    expect(await validation(page)).toEqual(["快捷键冲突：清除选择 与 重命名素材"]);
    await page.getByRole("button", { name: "清除快捷键 播放 / 暂停" }).click();
    expect(await field("播放 / 暂停").inputValue()).toBe("未设置");
    await page.getByRole("button", { name: "恢复默认快捷键" }).click();
    expect(await validation(page)).toEqual([]);
    expect(await field("播放 / 暂停").inputValue()).toBe("空格");
    expect(await field("保存演出").inputValue()).toBe("Ctrl + S");
    expect(await field("重命名素材").inputValue()).toBe("未设置");
    expect(problems(consoleLines)).toEqual([]);
    await close();
  });

  test.each([
    ["an unparsable shortcut", settingsWith((s) => (s.shortcuts = { rename: "Ctrl+" })), "快捷键格式无效"],
    ["an unknown shortcut action", settingsWith((s) => (s.shortcuts = { dance: "F9" })), "未知快捷操作"],
    ["an unparsable controller key", settingsWith((s) => (s.controllers.bindings = { fade: ["ctrl+KeyA"] })), "控制器按键映射无效"],
    ["one key for two controller actions", settingsWith((s) => (s.controllers.bindings = { fade: ["Mod+KeyA"], next: ["Meta+KeyA"] })), "控制器按键冲突：同一按键不能执行多个操作"],
  ])("%s in the stored settings gives its text on the settings page", async (_name, settings, text) => {
    const { page, close } = await openWorkbench({ settings });
    await openTab(page, "全部快捷键");
    expect(await validation(page)).toEqual([text]);
    await close();
  });

  test("learning binds a pressed key, presets and the default reset end learning, the receive test lists presses", async () => {
    const { page, consoleLines, close } = await openWorkbench();
    await openTab(page, "USB / 蓝牙控制器");
    await expect.poll(() => page.locator(".controller-overview > div").nth(2).textContent()).toBe("系统媒体接口未启用MPRIS 系统媒体控制");
    const row = (label: string) => page.locator(".controller-row").filter({ has: page.getByText(label, { exact: true }) });
    expect(await row("渐停").locator(".controller-chips").textContent()).toBe("未绑定");
    await page.getByRole("button", { name: "学习控制器 渐停" }).click();
    await expect.poll(async () => (await callsOf(page, "configure_media_controls")).map((args) => args.enabled)).toEqual([false, true]);
    expect(await page.locator(".controller-learning").textContent()).toBe("请按一下设备上的按钮：渐停。本次只学习，不执行播放；已有同操作映射保留。");
    expect(await row("渐停").getAttribute("class")).toBe("controller-row is-learning");
    await screenshot(page, "controllers-learning");
    await page.keyboard.press("F7");
    expect(await row("渐停").locator(".controller-chip").allTextContents()).toEqual(["F7"]);
    expect(await page.locator(".controller-learning").count()).toBe(0);
    expect(await page.locator(".controller-events li").first().textContent()).toBe("F7HID / 键盘已学习");

    await page.getByRole("button", { name: "学习控制器 播放 / 暂停" }).click();
    await emit(page, "vqk-controller-key", "MediaPause");
    expect(await row("暂停").locator(".controller-chips").textContent()).toBe("未绑定");
    expect(await row("播放 / 暂停").locator(".controller-chip").allTextContents()).toEqual(["媒体播放/暂停", "媒体暂停"]);
    expect(await page.locator(".controller-events li").first().textContent()).toBe("媒体暂停系统媒体键已学习");

    await page.getByRole("button", { name: "移除播放 / 暂停按键 MediaPlayPause" }).click();
    expect(await row("播放 / 暂停").locator(".controller-chip").allTextContents()).toEqual(["媒体暂停"]);
    await page.getByRole("button", { name: "学习控制器 停止并回入点" }).click();
    await page.getByRole("button", { name: "PageUp / PageDown 翻页笔" }).click();
    expect(await page.locator(".controller-learning").count()).toBe(0);
    expect(await row("下一曲").locator(".controller-chip").allTextContents()).toEqual(["媒体下一曲", "PageDown"]);
    expect(await row("渐停").locator(".controller-chips").textContent()).toBe("未绑定");
    expect(await row("暂停").locator(".controller-chip").allTextContents()).toEqual(["媒体暂停"]);
    await page.getByRole("button", { name: "恢复媒体键默认值" }).click();
    expect(await row("下一曲").locator(".controller-chip").allTextContents()).toEqual(["媒体下一曲"]);

    const test = page.getByRole("button", { name: "开始接收测试" });
    await test.click();
    await page.keyboard.press("PageDown");
    await emit(page, "vqk-controller-key", "MediaStop");
    expect(await page.locator(".controller-events li").allTextContents()).toEqual([
      "媒体停止系统媒体键仅检测 / 未映射",
      "PageDownHID / 键盘仅检测 / 未映射",
      "媒体暂停系统媒体键已学习",
      "F7HID / 键盘已学习",
    ]);
    await screenshot(page, "controllers-test");
    await page.getByRole("combobox", { name: "控制器防连击" }).focus();
    await page.keyboard.press("KeyQ");
    expect(await page.locator(".controller-events li").count()).toBe(4);
    expect(await engineCalls(page)).toEqual([]);
    await page.getByRole("button", { name: "结束接收测试" }).click();
    await page.locator(".settings-nav").getByRole("button", { name: "全部快捷键", exact: true }).click();
    await expect.poll(async () => (await callsOf(page, "configure_media_controls")).at(-1)!.enabled).toBe(false);
    expect(problems(consoleLines)).toEqual([]);
    await close();
  });

  test("real key presses keep their modifiers: learned and fired with each; a modified bare-bound key is the shortcut's", async () => {
    const { page, consoleLines, close } = await openWorkbench();
    await importThree(page);
    await openTab(page, "USB / 蓝牙控制器");
    const row = (label: string) => page.locator(".controller-row").filter({ has: page.getByText(label, { exact: true }) });
    // action label, the key pressed while learning, the chip it must leave, what firing it sends
    const learned: Array<[string, string, string, string]> = [
      ["渐停", "Control+PageDown", "Ctrl + PageDown", "fade"],
      ["停止并回入点", "Shift+PageDown", "Shift + PageDown", "stop"],
      ["暂停", "Alt+PageDown", "Alt + PageDown", "pause"],
      // Not Meta+PageDown: the Apple pass of the check reads Ctrl+PageDown as that very key.
      ["节目音量增加", "Meta+PageUp", "⌘ + PageUp", "gain 0.8"],
      ["节目静音 / 恢复", "KeyA", "A", "gain 0"],
    ];
    for (const [label, press, chip] of learned) {
      await page.getByRole("button", { name: `学习控制器 ${label}` }).click();
      await page.keyboard.press(press);
      expect(await row(label).locator(".controller-chip").last().textContent(), label).toBe(chip);
    }
    await page.getByRole("switch", { name: "启用 USB / 蓝牙控制" }).click();
    expect(await validation(page)).toEqual([]);
    await page.getByRole("button", { name: "保存并应用" }).click();
    await expect.poll(() => callsOf(page, "apply_settings")).toHaveLength(1);
    await page.getByRole("button", { name: "返回演出" }).click();
    await page.locator("body").click({ position: { x: 5, y: 900 } });
    const sent = async () =>
      (await callsOf(page, "transport")).map((args) => (args.action === "gain" ? `gain ${String(args.value)}` : String(args.action)));
    for (const [label, press, , action] of learned.slice(0, 4)) {
      await page.keyboard.press(press);
      await expect.poll(async () => (await sent()).at(-1), { message: label }).toBe(action);
    }
    // Ctrl+A is not the bare A of mute: it selects every card and sends nothing.
    await page.keyboard.press("Control+KeyA");
    await expect.poll(() => page.locator(".cue-card.is-selected").count()).toBe(3);
    expect(await sent()).toHaveLength(4);
    await page.keyboard.press("KeyA");
    await expect.poll(sent).toEqual(["fade", "stop", "pause", "gain 0.8", "gain 0"]);
    expect(problems(consoleLines)).toEqual([]);
    await close();
  });

  test("applied controller keys win over shortcuts: with the page preset Space toggles through the controller path", async () => {
    const settings = settingsWith((s) => {
      s.controllers.enabled = true;
      s.controllers.bindings = { toggle: ["MediaPlayPause", "Space"], next: ["MediaTrackNext", "PageDown"] };
    });
    const { page, close } = await openWorkbench({ settings });
    await expect.poll(async () => (await callsOf(page, "configure_media_controls")).map((args) => args.enabled)).toEqual([false, true]);
    await importThree(page);
    await page.locator("body").click({ position: { x: 5, y: 900 } });
    await page.keyboard.press("PageDown");
    await expect.poll(async () => (await callsOf(page, "launch_cue")).map((args) => args.play)).toEqual([true]);
    await expect.poll(async () => (await callsOf(page, "update_media_state")).at(-1)?.title).toBe("主题.flac");
    await page.waitForTimeout(200);
    await page.keyboard.press("Space");
    await expect.poll(async () => (await callsOf(page, "transport")).map((args) => args.action)).toEqual(["pause"]);
    await close();
  });
});
