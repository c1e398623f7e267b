import { afterAll, beforeAll, describe, expect, test } from "vitest";
import type { Browser } from "playwright-core";
import { installFakeEngine } from "./fakeEngine";
import { launchChromium, origin, servePage } from "./harness";

let browser: Browser;
beforeAll(async () => {
  browser = await launchChromium();
});
afterAll(async () => {
  await browser?.close();
});

describe("the message line", () => {
  test("comes and goes without moving the deck, and a notice goes with the edit it told of", async () => {
    const page = await browser.newPage({ viewport: { width: 1480, height: 960 } });
    await servePage(page);
    // A start-up warning three lines long, so the line is as tall as it may grow.
    await installFakeEngine(page, { pick: ["/media/a.wav", "/media/b.wav"], failures: { load_settings: "设置文件损坏".repeat(90) } });
    await page.goto(`${origin}/`);
    const deckTop = async () => (await page.locator(".performance-deck").boundingBox())!.y;
    expect((await page.getByRole("alert").boundingBox())!.height).toBeGreaterThan(50);
    const still = await deckTop();

    await page.getByRole("button", { name: "关闭错误提示" }).click();
    expect(await page.locator(".message").count()).toBe(0);
    expect(await deckTop()).toBe(still);
    await page.getByRole("button", { name: "导入文件", exact: true }).click();
    await page.locator(".cue-card", { hasText: "b.wav" }).click();
    await page.locator(".bulk-delete").click();
    const notice = page.getByRole("status").filter({ hasText: "已从演出移除" });
    await notice.waitFor();
    expect(await deckTop()).toBe(still);

    await page.getByRole("button", { name: "撤销", exact: true }).click();
    await expect.poll(() => page.locator(".cue-card h3").allTextContents()).toEqual(["a.wav", "b.wav"]);
    expect(await notice.count()).toBe(0);
    expect(await deckTop()).toBe(still);
    await page.close();
  });
});
