import { afterAll, beforeAll, describe, expect, test } from "vitest";
import type { Browser } from "playwright-core";
import { launchChromium, origin, servePage, watchConsole } from "./harness";

let browser: Browser;
beforeAll(async () => {
  browser = await launchChromium();
});
afterAll(async () => {
  await browser?.close();
});

describe("the start-up panel", () => {
  test("gives way to the workbench once the script has run", async () => {
    const page = await browser.newPage();
    const consoleLines = watchConsole(page);
    await servePage(page);
    await page.goto(`${origin}/`);
    await page.locator(".console").waitFor({ state: "attached" });
    expect(await page.locator("#startup-status").isHidden()).toBe(true);
    expect(consoleLines.filter((line) => line.startsWith("error") || line.startsWith("pageerror"))).toEqual([]);
    await page.close();
  });
});
