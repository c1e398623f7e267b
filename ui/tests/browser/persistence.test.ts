import { afterAll, beforeAll, describe, expect, test } from "vitest";
import type { Browser, Page } from "playwright-core";
import { callsOf, installFakeEngine } from "./fakeEngine";
import { launchChromium, origin, servePage, watchConsole } from "./harness";
import { validateShowDocument } from "../../src/show/validateShowDocument";

let browser: Browser;
beforeAll(async () => {
  browser = await launchChromium();
});
afterAll(async () => {
  await browser?.close();
});

const files = ["/media/开场.wav", "/media/主题.flac"];
const names = (page: Page) => page.locator(".cue-card h3").allTextContents();
const problems = (lines: string[]) => lines.filter((line) => line.startsWith("error") || line.startsWith("pageerror"));

async function waitForPolls(page: Page) {
  const before = (await callsOf(page, "workspace_status")).length;
  await expect.poll(async () => (await callsOf(page, "workspace_status")).length).toBeGreaterThan(before + 1);
}

async function rename(page: Page, from: string, to: string) {
  await page.locator(".cue-card", { hasText: from }).click({ button: "right" });
  await page.getByRole("menuitem", { name: "重命名素材" }).click();
  const dialog = page.getByRole("dialog", { name: "重命名素材" });
  const field = dialog.getByRole("textbox", { name: "新的素材名称" });
  expect(await field.evaluate((input: HTMLInputElement) => [input.selectionStart, input.selectionEnd, input.value.length])).toEqual([
    0, from.length, from.length,
  ]);
  await field.fill(to);
  await dialog.getByRole("button", { name: "保存名称" }).click();
  await expect.poll(() => dialog.count()).toBe(0);
}

describe("show persistence in the page", () => {
  test("an edited cue survives a reload; save as and open go through the shell's dialogs", async () => {
    const page = await browser.newPage({ viewport: { width: 1480, height: 960 } });
    const consoleLines = watchConsole(page);
    await servePage(page);
    await installFakeEngine(page, { pick: files, savePath: "/shows/巡演.lumetra" });
    await page.goto(`${origin}/`);
    await waitForPolls(page);

    await page.getByRole("button", { name: "导入文件", exact: true }).click();
    await expect.poll(() => names(page)).toEqual(["开场.wav", "主题.flac"]);
    await rename(page, "主题.flac", "终场主题");
    await expect.poll(() => names(page)).toEqual(["开场.wav", "终场主题"]);
    await expect.poll(() => page.evaluate(() => localStorage.getItem("lumetra.show.v1") ?? "")).toContain("终场主题");

    await page.reload();
    await waitForPolls(page);
    await expect.poll(() => names(page)).toEqual(["开场.wav", "终场主题"]);

    await page.getByRole("button", { name: "演出另存为" }).click();
    await expect.poll(() => page.locator(".show-file-identity strong").textContent()).toBe("巡演.lumetra");
    expect((await callsOf(page, "write_show"))[0]!.path).toBe("/shows/巡演.lumetra");
    expect(await page.evaluate(() => localStorage.getItem("lumetra.show.v1.file"))).toBe("/shows/巡演.lumetra");

    // An edit after saving is undone by opening the saved file.
    await rename(page, "开场.wav", "序曲");
    await expect.poll(() => names(page)).toEqual(["序曲", "终场主题"]);
    await page.getByRole("button", { name: "加载演出" }).click();
    await expect.poll(() => names(page)).toEqual(["开场.wav", "终场主题"]);
    await expect.poll(() => page.getByRole("status").first().textContent()).toContain("已打开工程：2 条素材");
    expect((await callsOf(page, "read_show"))[0]!.path).toBe("/shows/巡演.lumetra");
    expect(problems(consoleLines)).toEqual([]);
    await page.close();
  });

  test("a note is written through the note dialog and shows on the card", async () => {
    const page = await browser.newPage({ viewport: { width: 1480, height: 960 } });
    await servePage(page);
    await installFakeEngine(page, { pick: files });
    await page.goto(`${origin}/`);
    await waitForPolls(page);
    await page.getByRole("button", { name: "导入文件", exact: true }).click();
    await expect.poll(() => names(page)).toEqual(["开场.wav", "主题.flac"]);
    await page.locator(".cue-card", { hasText: "开场" }).click({ button: "right" });
    await page.getByRole("menuitem", { name: "编辑演出备注" }).click();
    const dialog = page.getByRole("dialog", { name: "编辑演出备注" });
    await dialog.getByRole("textbox", { name: "演出备注" }).fill("主持人走到台口后再播放");
    expect(await dialog.textContent()).toContain("开场.wav · 11 / 500");
    await page.keyboard.press("Escape");
    expect(await dialog.count()).toBe(0);
    await page.getByRole("button", { name: "备注", exact: true }).click();
    await page.getByRole("dialog", { name: "编辑演出备注" }).getByRole("textbox").fill("灯光先暗");
    await page.getByRole("button", { name: "保存备注" }).click();
    await expect.poll(() => page.locator(".cue-card .cue-note").first().getAttribute("title")).toBe("灯光先暗");
    await page.close();
  });

  // A show written elsewhere: no name of its own, and keys at the very top of the safe range.
  const longPath = `/shows/${"夜".repeat(192)}.lumetra`;
  const topKeys = [Number.MAX_SAFE_INTEGER, Number.MAX_SAFE_INTEGER - 1];
  const storedShow = JSON.stringify({
    version: 1,
    groups: ["开场 / OPENING", "主节目 / MAIN"],
    cues: topKeys.map((key, index) => ({
      key,
      asset: { id: 0, name: files[index]!.slice(7), path: files[index], sampleRate: 48000, channels: 2, frames: 480000, peaks: [] },
      name: `旧 ${index + 1}`,
      group: "主节目 / MAIN",
      region: { start: 0, end: 480000, fadeIn: 0, fadeOut: 0 },
      looped: false,
      color: "#ff426d",
      colorMode: "auto",
    })),
  });

  async function openStoredShow(page: Page) {
    await installFakeEngine(page, { pick: ["/media/新一.wav", "/media/新二.wav"], shows: { [longPath]: storedShow } });
    await page.goto(`${origin}/`);
    await waitForPolls(page);
    await page.getByRole("button", { name: "加载演出" }).click();
    await expect.poll(() => names(page)).toEqual(["旧 1", "旧 2"]);
  }

  test("a show file with a 200-character name opens under its first 80 characters and saves", async () => {
    const page = await browser.newPage({ viewport: { width: 1480, height: 960 } });
    const consoleLines = watchConsole(page);
    await servePage(page);
    await openStoredShow(page);
    expect(await page.getByRole("status").first().textContent()).toBe(
      "已打开工程：2 条素材；文件名超过 80 个字符，工程名称只取前 80 个字符",
    );
    expect(await page.locator(".project-title span").nth(1).textContent()).toBe("夜".repeat(80));

    await page.getByRole("button", { name: "保存演出", exact: true }).click();
    await expect.poll(async () => (await callsOf(page, "write_show")).length).toBe(1);
    const written = (await callsOf(page, "write_show"))[0]!;
    expect(written.path).toBe(longPath);
    expect(validateShowDocument(String(written.data))?.name).toBe("夜".repeat(80));
    await expect.poll(() => page.getByRole("status").first().textContent()).toContain(`工程已保存：${longPath}`);
    expect(await page.getByRole("alert").count()).toBe(0);
    expect(problems(consoleLines)).toEqual([]);
    await page.close();
  });

  test("cues imported into a show whose keys reach the top of the safe range get unique safe keys", async () => {
    const page = await browser.newPage({ viewport: { width: 1480, height: 960 } });
    await servePage(page);
    await openStoredShow(page);
    await page.getByRole("button", { name: "导入文件", exact: true }).click();
    await expect.poll(() => names(page)).toEqual(["旧 1", "旧 2", "新一.wav", "新二.wav"]);

    await page.getByRole("button", { name: "保存演出", exact: true }).click();
    await expect.poll(async () => (await callsOf(page, "write_show")).length).toBe(1);
    const saved = validateShowDocument(String((await callsOf(page, "write_show"))[0]!.data));
    const keys = saved!.cues.map((cue) => cue.key);
    expect(keys).toHaveLength(4);
    expect(new Set(keys).size).toBe(4);
    expect(keys.every((key) => Number.isSafeInteger(key))).toBe(true);
    expect(keys.slice(0, 2)).toEqual(topKeys);
    expect(await page.getByRole("alert").count()).toBe(0);
    await page.close();
  });
});
