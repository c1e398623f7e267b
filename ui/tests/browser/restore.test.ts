import { afterAll, beforeAll, describe, expect, test } from "vitest";
import type { Browser } from "playwright-core";
import { copySettings, defaultSettings } from "../../src/native/Settings";
import { callsOf, emit, installFakeEngine, storeShow } from "./fakeEngine";
import { launchChromium, origin, servePage, watchConsole } from "./harness";

let browser: Browser;
beforeAll(async () => {
  browser = await launchChromium();
});
afterAll(async () => {
  await browser?.close();
});

const storedCue = (key: number, name: string) => ({
  key,
  asset: { id: 0, name: `${name}.wav`, path: `/media/${name}.wav`, sampleRate: 48000, channels: 2, frames: 480000, peaks: [] },
  name,
  group: "主节目 / MAIN",
  region: { start: 0, end: 480000, fadeIn: 0, fadeOut: 0 },
  looped: false,
  color: "#ff426d",
  colorMode: "auto",
});

describe("the stored show's restore", () => {
  test("refuses every edit and apply made while it runs, takes a drop after it, and one undo keeps the restored show", async () => {
    const page = await browser.newPage({ viewport: { width: 1480, height: 960 } });
    const consoleLines = watchConsole(page);
    await servePage(page);
    const settings = copySettings(defaultSettings);
    settings.ui.cardSize = "large";
    // Each import takes 1.5 s: the two stored cues keep the restore running for 3 s.
    await installFakeEngine(page, { settings, importDelayMs: 1500 });
    await storeShow(page, { version: 1, groups: ["主节目 / MAIN", "返场 / ENCORE"], cues: [storedCue(1, "序曲"), storedCue(2, "终场")] });
    await page.goto(`${origin}/`);
    await expect.poll(async () => (await callsOf(page, "import_audio")).length).toBe(1);

    const addGroup = page.getByRole("button", { name: "新增分组" });
    const viewList = page.locator(".view-toggle button", { hasText: "列表" });
    const settingsButton = page.locator(".top-settings");
    for (const control of [addGroup, viewList, settingsButton]) expect(await control.isDisabled()).toBe(true);
    await addGroup.click({ force: true });
    await viewList.click({ force: true });
    await settingsButton.click({ force: true });
    for (const chord of ["Control+KeyN", "Control+Digit4", "Control+Comma", "Control+KeyZ"]) await page.keyboard.press(chord);
    await emit(page, "lumetra-native-drop", { type: "drop", paths: ["/media/加演.wav"] });
    expect(await page.getByRole("dialog").count()).toBe(0);
    expect(await page.locator(".settings-page").count()).toBe(0);
    expect(await callsOf(page, "import_audio")).toHaveLength(1);

    const names = () => page.locator(".cue-card h3").allTextContents();
    await expect.poll(names, { timeout: 10000 }).toEqual(["序曲", "终场", "加演.wav"]);
    expect(await page.locator(".cue-content").getAttribute("class")).toBe("cue-content large");
    const groups = () => page.locator(".group-row").allTextContents();
    expect(await groups()).toEqual(["主节目03", "返场00"]);

    const undo = page.getByRole("button", { name: "撤销", exact: true });
    await undo.click();
    await expect.poll(names).toEqual(["序曲", "终场"]);
    expect(await groups()).toEqual(["主节目02", "返场00"]);
    expect(await undo.isDisabled()).toBe(true);
    expect(await callsOf(page, "apply_settings")).toEqual([]);
    expect(await callsOf(page, "save_view")).toEqual([]);
    expect(consoleLines.filter((line) => line.startsWith("error") || line.startsWith("pageerror"))).toEqual([]);
    await page.close();
  });
});
