import { afterAll, beforeAll, describe, expect, test } from "vitest";
import type { Browser, Page } from "playwright-core";
import type { DeviceInventory } from "../../src/native/records";
import { copySettings, defaultSettings, type Settings } from "../../src/native/Settings";
import { callsOf, installFakeEngine, setFailure, type FakeEngineOptions } from "./fakeEngine";
import { launchChromium, origin, servePage, watchConsole } from "./harness";

let browser: Browser;
beforeAll(async () => {
  browser = await launchChromium();
});
afterAll(async () => {
  await browser?.close();
});

const inventory: DeviceInventory = {
  outputs: [
    { index: 0, name: "system", channels: 2, sampleRate: 48000 },
    { index: 1, name: "Stage Interface", channels: 8, sampleRate: 48000 },
  ],
  inputs: [{ index: 0, name: "Console LTC", channels: 4, sampleRate: 48000 }],
  midi: { inputs: ["MIDI In 1"], outputs: ["MIDI Out 1"] },
  supportsVirtualMidi: false,
};

async function openWorkbench(options: FakeEngineOptions = {}, viewport = { width: 1480, height: 960 }) {
  const page = await browser.newPage({ viewport });
  const consoleLines = watchConsole(page);
  await servePage(page);
  await installFakeEngine(page, { inventory, pick: ["/media/开场.wav"], ...options });
  await page.goto(`${origin}/`);
  await expect.poll(async () => (await callsOf(page, "workspace_status")).length).toBeGreaterThan(1);
  return { page, consoleLines };
}

const problems = (lines: string[]) => lines.filter((line) => line.startsWith("error") || line.startsWith("pageerror"));
const applyButton = (page: Page) => page.locator(".settings-title .primary-btn");
const validation = (page: Page) => page.locator(".settings-validation").allTextContents();
const openTab = (page: Page, label: string) => page.locator(".settings-nav").getByRole("button", { name: label, exact: true }).click();
const selectedTab = (page: Page) => page.locator(".settings-nav button.selected").textContent();

async function openSettings(page: Page) {
  await page.locator(".top-settings").click();
  await page.locator(".settings-page").waitFor();
}

describe("the settings page", () => {
  test("each field the operator can make invalid shows its check text and blocks apply until it is put right", async () => {
    const { page, consoleLines } = await openWorkbench();
    await openSettings(page);
    expect(await validation(page)).toEqual([]);
    expect(await applyButton(page).isEnabled()).toBe(true);
    const cases: Array<[string, (page: Page) => Promise<unknown>, string]> = [
      ["外观与工作区", (p) => p.locator(".setting-field").filter({ hasText: "工程名称" }).locator("input").fill("   "), "请填写 1–80 个字的工程名称"],
      ["播放与默认值", (p) => p.locator(".setting-field").filter({ hasText: "手动渐停 / 秒" }).locator("input").fill("31"), "音量或淡化时长无效"],
      ["播放与默认值", (p) => p.locator(".setting-field").filter({ hasText: "新 Cue 默认渐出 / 秒" }).locator("input").fill("-1"), "音量或淡化时长无效"],
      ["MTC / LTC 接口", (p) => p.getByRole("switch", { name: "启用 LTC 输出" }).check(), "LTC 必须独占通道；双通道声卡可用节目单声道 1 / LTC 通道 2"],
      ["MTC / LTC 接口", (p) => p.locator(".setting-field").filter({ hasText: "当前 Cue 跟随来源" }).locator("select").selectOption("ltc"), "跟随模式必须选择对应输入"],
      ["MTC / LTC 接口", (p) => p.locator(".setting-field").filter({ hasText: "输入丢失超时 / ms" }).locator("input").fill("50"), "时间码电平或超时参数无效"],
      ["MTC / LTC 接口", (p) => p.locator(".setting-field").filter({ hasText: "LTC 输出振幅" }).locator("input").fill("0.9"), "时间码电平或超时参数无效"],
      ["MTC / LTC 接口", (p) => p.locator(".setting-field").filter({ hasText: "LTC 输入门限" }).locator("input").fill("0"), "时间码电平或超时参数无效"],
    ];
    for (const [tab, breakIt, message] of cases) {
      await openTab(page, tab);
      await breakIt(page);
      expect(await validation(page), message).toEqual([message]);
      expect(await page.getByRole("alert").textContent()).toBe(message);
      expect(await applyButton(page).isDisabled()).toBe(true);
      await page.getByRole("button", { name: "恢复默认草稿" }).click();
      expect(await validation(page)).toEqual([]);
      expect(await applyButton(page).isEnabled()).toBe(true);
    }
    // An emptied fade field writes 0, which passes.
    await openTab(page, "播放与默认值");
    const fade = page.locator(".setting-field").filter({ hasText: "手动渐停 / 秒" }).locator("input");
    await fade.fill("");
    expect(await validation(page)).toEqual([]);
    expect(await callsOf(page, "apply_settings")).toEqual([]);
    // A text the field cannot read as a number (a decimal comma in WebKit; "2e" in Chromium) keeps the
    // draft's value: the fade applied is 2 s, not 0.
    await fade.pressSequentially("2e");
    expect(await fade.evaluate((input) => (input as HTMLInputElement).validity.badInput)).toBe(true);
    await applyButton(page).click();
    await expect.poll(async () => (await callsOf(page, "apply_settings")).length).toBe(1);
    expect(((await callsOf(page, "apply_settings"))[0]!.settings as Settings).playback.fadeSeconds).toBe(2);
    expect(problems(consoleLines)).toEqual([]);
    await page.close();
  });

  test("a start timecode that does not read goes to the error line and keeps the stored value", async () => {
    const { page } = await openWorkbench();
    await page.getByRole("button", { name: "时间码接口" }).click();
    expect(await selectedTab(page)).toBe("MTC / LTC 接口");
    await page.getByRole("combobox", { name: "时间码帧率" }).selectOption("F2997");
    const field = page.getByRole("textbox", { name: "起始时码" });
    expect(await field.inputValue()).toBe("00:00:00;00");
    const cases: Array<[string, string]> = [
      ["00:01:00;00", "Error: 时码超出范围或落在掉帧跳过的编号"],
      ["0:10:00;00", "Error: 时码格式为 HH:MM:SS:FF"],
    ];
    for (const [typed, error] of cases) {
      await field.fill(typed);
      await field.press("Enter");
      expect(await page.locator(".message.error span").textContent()).toBe(error);
      expect(await field.inputValue()).toBe("00:00:00;00");
    }
    await field.fill("00:10:00;00");
    await field.press("Enter");
    expect(await field.inputValue()).toBe("00:10:00;00");
    await page.getByRole("combobox", { name: "时间码帧率" }).selectOption("F25");
    expect(await field.inputValue()).toBe("00:00:00:00");
    await page.close();
  });

  test("the device lists follow the inventory, keep what is stored and mark what the device lacks", async () => {
    const settings = copySettings(defaultSettings);
    settings.audio.musicRight = 5;
    settings.timecode.mtcInput = "Gone Port";
    settings.timecode.mtcOutput = "@virtual";
    const { page } = await openWorkbench({ settings });
    await openSettings(page);
    await openTab(page, "音频与通道路由");
    const output = page.getByRole("combobox", { name: "输出声卡" });
    expect(await output.locator("option").allTextContents()).toEqual(["系统默认输出", "system · 2 CH", "Stage Interface · 8 CH"]);
    // The system default output reports two channels; the stored channel 6 stays visible and marked.
    const right = page.getByRole("combobox", { name: "节目右声道" });
    expect(await right.locator("option").allTextContents()).toEqual([
      "通道 1", "通道 2", "通道 3（不可用）", "通道 4（不可用）", "通道 5（不可用）", "通道 6（不可用）",
    ]);
    expect(await right.inputValue()).toBe("5");
    expect(await page.locator(".route-preview strong").textContent()).toBe("CH 1 / 6");
    await output.selectOption("Stage Interface");
    expect(await right.locator("option").count()).toBe(8);
    await page.getByRole("combobox", { name: "节目左声道" }).selectOption("5");
    expect(await page.locator(".route-preview strong").textContent()).toBe("单声道 6");

    await openTab(page, "MTC / LTC 接口");
    const mtcIn = page.getByRole("combobox", { name: "MTC 输入端口" });
    expect(await mtcIn.locator("option").allTextContents()).toEqual(["关闭 / 不连接", "Gone Port（当前不可用）", "MIDI In 1"]);
    expect(await mtcIn.inputValue()).toBe("Gone Port");
    // No virtual ports on this system: the stored "@virtual" shows as no port but stays in the draft.
    const mtcOut = page.getByRole("combobox", { name: "MTC 输出端口" });
    expect(await mtcOut.locator("option").allTextContents()).toEqual(["关闭 / 不连接", "MIDI Out 1"]);
    expect(await mtcOut.inputValue()).toBe("");
    await page.getByRole("combobox", { name: "LTC 输入声卡" }).selectOption("Console LTC");
    expect(await page.getByRole("combobox", { name: "LTC 输入通道" }).locator("option").count()).toBe(4);
    await page.getByRole("switch", { name: "启用 LTC 输出" }).check();
    await page.getByRole("combobox", { name: "LTC 输出通道" }).selectOption("7");

    await page.getByRole("button", { name: "保存并应用" }).click();
    await expect.poll(async () => (await callsOf(page, "apply_settings")).length).toBe(1);
    const sent = (await callsOf(page, "apply_settings"))[0]!.settings as Settings;
    expect(sent.audio).toEqual({ outputDevice: "Stage Interface", sampleRate: null, bufferFrames: null, musicLeft: 5, musicRight: 5 });
    expect(sent.timecode).toMatchObject({ mtcInput: "Gone Port", mtcOutput: "@virtual", ltcInput: "Console LTC", ltcOutput: true, ltcOutputChannel: 7 });
    await expect.poll(() => page.locator(".message").first().textContent()).toContain("设置已保存并应用。输出处于待机状态，按 GO 开始播放。");
    await page.close();
  });

  test("the refresh lists the devices anew; a failed refresh keeps the old lists and shows its text", async () => {
    const { page } = await openWorkbench();
    await openSettings(page);
    await openTab(page, "设备诊断");
    expect(await page.locator(".device-list li").allTextContents()).toEqual([
      "systemOUT · 2 CH", "Stage InterfaceOUT · 8 CH", "Console LTCIN · 4 CH", "MIDI In 1MIDI IN", "MIDI Out 1MIDI OUT",
    ]);
    const before = (await callsOf(page, "device_inventory")).length;
    await page.getByRole("button", { name: "重检设备" }).click();
    await expect.poll(async () => (await callsOf(page, "device_inventory")).length).toBe(before + 1);
    expect(await page.locator(".message span").textContent()).toBe("设备列表已更新");
    await setFailure(page, "device_inventory", "A backend-specific error has occurred: no server");
    await openTab(page, "音频与通道路由");
    await page.getByRole("button", { name: "重新检测" }).click();
    await expect.poll(() => page.locator(".message.error span").textContent()).toBe("A backend-specific error has occurred: no server");
    expect(await page.getByRole("combobox", { name: "输出声卡" }).locator("option").count()).toBe(3);
    await page.close();
  });

  test("while a clip plays apply is refused on the page; edits can still be made", async () => {
    const { page } = await openWorkbench({ framesPerPoll: 10 });
    await page.getByRole("button", { name: "导入文件", exact: true }).click();
    await expect.poll(() => page.locator(".cue-card").count()).toBe(1);
    await page.locator(".go-btn").click();
    await openSettings(page);
    await expect.poll(() => validation(page)).toEqual(["请先停止播放，再应用设置。当前音频继续播放。"]);
    expect(await applyButton(page).isDisabled()).toBe(true);
    await page.getByRole("button", { name: "紫罗兰" }).waitFor();
    await page.getByRole("button", { name: "薄荷绿" }).click();
    expect(await page.locator(".color-control code").first().textContent()).toBe("#69d6c3");
    expect(await applyButton(page).isDisabled()).toBe(true);
    await page.close();
  });

  test("the tab: named when opened, appearance otherwise, kept when the same tab is asked for again", async () => {
    const { page } = await openWorkbench();
    await page.getByRole("button", { name: "时间码接口" }).click();
    expect(await selectedTab(page)).toBe("MTC / LTC 接口");
    await openTab(page, "设备诊断");
    await page.getByRole("button", { name: "时间码接口" }).click();
    expect(await selectedTab(page)).toBe("设备诊断");
    await page.locator(".top-settings").click();
    expect(await selectedTab(page)).toBe("外观与工作区");
    await openTab(page, "设备诊断");
    await page.getByRole("button", { name: "返回演出" }).click();
    await page.getByRole("button", { name: "时间码接口" }).click();
    expect(await selectedTab(page)).toBe("MTC / LTC 接口");
    await page.close();
  });

  test("Escape in a number field puts the value back and commits nothing", async () => {
    const { page } = await openWorkbench();
    await page.getByRole("button", { name: "导入文件", exact: true }).click();
    await expect.poll(() => page.locator(".cue-card").count()).toBe(1);
    await page.getByRole("button", { name: "音频编辑" }).click();
    const field = page.getByRole("spinbutton", { name: "OUT 采样帧" });
    const value = await field.inputValue();
    const launches = (await callsOf(page, "launch_cue")).length;
    await field.fill("1234");
    await field.press("Escape");
    expect(await field.inputValue()).toBe(value);
    expect(await field.evaluate((element) => element === document.activeElement)).toBe(false);
    expect((await callsOf(page, "launch_cue")).length).toBe(launches);
    await field.fill("");
    await field.blur();
    expect(await field.inputValue()).toBe(value);
    await page.close();
  });

  test("screenshots of every tab at both window sizes", async () => {
    const folder = process.env.LUMETRA_SCREENSHOTS;
    const tabs = ["外观与工作区", "播放与默认值", "全部快捷键", "USB / 蓝牙控制器", "音频与通道路由", "MTC / LTC 接口", "设备诊断", "软件更新", "关于与版权"];
    const names = ["appearance", "playback", "shortcuts", "controllers", "audio", "timecode", "diagnostics", "updates", "about"];
    for (const viewport of [{ width: 1480, height: 960 }, { width: 1080, height: 720 }]) {
      const { page, consoleLines } = await openWorkbench({}, viewport);
      await openSettings(page);
      for (const [index, tab] of tabs.entries()) {
        await openTab(page, tab);
        expect(await selectedTab(page)).toBe(tab);
        // The document itself never scrolls; only the body and the navigation do.
        expect(await page.evaluate(() => document.documentElement.scrollHeight <= window.innerHeight)).toBe(true);
        await page.mouse.move(viewport.width - 8, viewport.height / 2);
        await page.waitForTimeout(250); // the tab buttons fade their colours
        if (!folder) continue;
        const name = `${folder}/settings-${names[index]}-${viewport.width}x${viewport.height}`;
        await page.screenshot({ path: `${name}.png` });
        const scrolls = await page.locator(".settings-body").evaluate((body) => body.scrollHeight > body.clientHeight);
        if (!scrolls) continue;
        await page.locator(".settings-body").evaluate((body) => body.scrollTo(0, body.scrollHeight));
        await page.screenshot({ path: `${name}-end.png` });
      }
      expect(problems(consoleLines)).toEqual([]);
      await page.close();
    }
  });
});
