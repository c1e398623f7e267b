import { afterAll, beforeAll, describe, expect, test } from "vitest";
import type { Browser, Page } from "playwright-core";
import { copySettings, defaultSettings } from "../../src/native/Settings";
import { installFakeShell, launchChromium, origin, servePage, shellCommands, watchConsole, type FakeShellScript } from "./harness";

let browser: Browser;
beforeAll(async () => {
  browser = await launchChromium();
});
afterAll(async () => {
  await browser?.close();
});

const status = {
  audio: {
    cueId: 0, frame: 0, playing: false, callbacks: 1, peak: 0, fault: false,
    device: "Null Output", outputRate: 48000, outputChannels: 2, bufferFrames: null,
  },
  timecode: null,
  startupWarning: "",
};

const healthyShell: FakeShellScript = {
  replies: {
    device_inventory: { outputs: [], inputs: [], midi: { inputs: [], outputs: [] }, supportsVirtualMidi: false },
    load_settings: copySettings(defaultSettings),
    open_output: status.audio,
    workspace_status: status,
    configure_media_controls: { connected: false, interface: "MPRIS 系统媒体控制" },
  },
};

async function openPage(script: FakeShellScript | null): Promise<{ page: Page; consoleLines: string[] }> {
  const page = await browser.newPage({ viewport: { width: 1480, height: 960 } });
  const consoleLines = watchConsole(page);
  await servePage(page);
  if (script) await installFakeShell(page, script);
  await page.goto(`${origin}/`);
  return { page, consoleLines };
}

function problems(lines: string[]): string[] {
  return lines.filter((line) => line.startsWith("error") || line.startsWith("pageerror"));
}

describe("the start-up panel", () => {
  test("covers the window before the script runs", async () => {
    const page = await browser.newPage({ viewport: { width: 1480, height: 960 }, javaScriptEnabled: false });
    await servePage(page);
    await page.goto(`${origin}/`);
    const panel = page.locator("#startup-status");
    expect(await panel.boundingBox()).toEqual({ x: 0, y: 0, width: 1480, height: 960 });
    expect(await page.locator("#startup-message").textContent()).toBe("正在载入演出工作台…");
    expect(await panel.evaluate((element) => getComputedStyle(element).backgroundColor)).toBe("rgb(16, 18, 21)");
    await page.close();
  });

  test("gives way to the workbench inside the shell, which starts its work and polls", async () => {
    const { page, consoleLines } = await openPage(healthyShell);
    await page.locator(".console").waitFor({ state: "attached" });
    expect(await page.locator("#startup-status").isHidden()).toBe(true);
    await expect.poll(async () => (await shellCommands(page)).filter((name) => name === "workspace_status").length).toBeGreaterThan(3);
    const commands = (await shellCommands(page)).filter((name) => !name.startsWith("plugin:event|"));
    expect(commands.slice(0, 4)).toEqual(["configure_media_controls", "device_inventory", "load_settings", "open_output"]);
    expect(await page.locator(".preview-banner").count()).toBe(0);
    expect(await page.evaluate(() => document.documentElement.style.fontSize)).toBe("12px");
    expect(problems(consoleLines)).toEqual([]);
    await page.close();
  });

  test("outside the shell the workbench shows the preview banner and asks nothing", async () => {
    const { page, consoleLines } = await openPage(null);
    await page.locator(".preview-banner").waitFor();
    expect(await page.locator(".preview-banner").textContent()).toBe("界面预览未连接原生音频引擎。桌面应用提供真实播放与设备接口。");
    expect(await page.locator("#startup-status").isHidden()).toBe(true);
    expect(problems(consoleLines)).toEqual([]);
    await page.close();
  });

  test("shows the start-up warnings in the error line", async () => {
    const script: FakeShellScript = { ...healthyShell, failures: { load_settings: "设置文件损坏" } };
    const { page } = await openPage(script);
    const alert = page.getByRole("alert");
    await alert.waitFor();
    expect(await alert.textContent()).toBe("设置文件损坏");
    await page.getByRole("button", { name: "关闭错误提示" }).click();
    expect(await page.getByRole("alert").count()).toBe(0);
    await page.close();
  });

  test("a render error brings the panel back over the whole window with the failure text", async () => {
    // Settings the page cannot draw: the workbench's first render after start-up throws.
    const broken = { ...copySettings(defaultSettings), ui: null };
    const script: FakeShellScript = {
      replies: { ...healthyShell.replies, load_settings: broken },
      storage: { "lumetra.show.v1": JSON.stringify({ version: 1, view: "list", groups: ["主节目 / MAIN"], cues: [] }) },
    };
    const { page, consoleLines } = await openPage(script);
    const message = page.locator("#startup-message");
    await expect.poll(() => message.textContent()).toBe("工作台启动失败。请退出后重试。");
    const panel = page.locator("#startup-status");
    expect(await panel.isVisible()).toBe(true);
    expect(await panel.boundingBox()).toEqual({ x: 0, y: 0, width: 1480, height: 960 });
    expect(await panel.locator("h1").textContent()).toBe("VQK LUMETRA");
    expect(await panel.locator("p").nth(1).textContent()).toBe("如果一直停留在此页，请退出并重试。若仍无法打开，请记录系统版本和提示信息。");
    expect(consoleLines.some((line) => line.startsWith("error"))).toBe(true);
    if (process.env.LUMETRA_SCREENSHOTS) await page.screenshot({ path: `${process.env.LUMETRA_SCREENSHOTS}/render-error.png` });
    await page.close();
  });
});
