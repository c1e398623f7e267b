import { afterAll, beforeAll, describe, expect, test } from "vitest";
import type { Browser, Page } from "playwright-core";
import { callsOf, installFakeEngine } from "./fakeEngine";
import { launchChromium, origin, servePage, watchConsole } from "./harness";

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
});
