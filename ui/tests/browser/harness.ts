import { execFileSync } from "node:child_process";
import { randomInt } from "node:crypto";
import { readFile } from "node:fs/promises";
import path from "node:path";
import { chromium, type Browser, type Page } from "playwright-core";

const distDir = path.resolve(import.meta.dirname, "../../dist");
export const origin = "http://lumetra.localhost";
const nonceToken = "__LUMETRA_STYLE_NONCE__";

const contentTypes: Record<string, string> = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
};

export async function launchChromium(): Promise<Browser> {
  const executablePath = execFileSync("sh", ["-c", "command -v chromium"], { encoding: "utf8" }).trim();
  return chromium.launch({ executablePath, headless: true });
}

/** Serves the built page the way the shell does: fresh style nonces and the policy header on the document. */
export async function servePage(page: Page): Promise<void> {
  await page.route(`${origin}/**`, async (route) => {
    const url = new URL(route.request().url());
    const file = url.pathname === "/" ? "/index.html" : url.pathname;
    let body: Buffer;
    try {
      body = await readFile(path.join(distDir, path.normalize(file)));
    } catch {
      body = await readFile(path.join(distDir, "index.html"));
    }
    const extension = path.extname(file) || ".html";
    const headers: Record<string, string> = { "content-type": contentTypes[extension] ?? "application/octet-stream" };
    if (extension === ".html") {
      const nonces: string[] = [];
      const text = body.toString("utf8").replaceAll(nonceToken, () => {
        const nonce = String(randomInt(1, 2 ** 47));
        nonces.push(nonce);
        return nonce;
      });
      body = Buffer.from(text, "utf8");
      const styleSources = nonces.map((nonce) => ` 'nonce-${nonce}'`).join("");
      headers["content-security-policy"] =
        "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'" +
        styleSources +
        "; img-src 'self' data:; connect-src 'none'; object-src 'none'; base-uri 'none'; " +
        "frame-src 'none'; frame-ancestors 'none'; form-action 'none'";
    }
    await route.fulfill({ status: 200, headers, body });
  });
}

/** Collects what the page writes to its console and every uncaught page error. */
export function watchConsole(page: Page): string[] {
  const lines: string[] = [];
  page.on("console", (message) => lines.push(`${message.type()}: ${message.text()}`));
  page.on("pageerror", (error) => lines.push(`pageerror: ${error.message}`));
  return lines;
}

/** What the fake shell answers: a reply per command, or a failure text; anything else is refused. */
export interface FakeShellScript {
  replies: Record<string, unknown>;
  failures?: Record<string, string>;
  storage?: Record<string, string>;
}

/** Installs the shell's facade before any page script runs, as the real shell does. */
export async function installFakeShell(page: Page, script: FakeShellScript): Promise<void> {
  await page.addInitScript((config: FakeShellScript) => {
    for (const [key, value] of Object.entries(config.storage ?? {})) window.localStorage.setItem(key, value);
    const calls: Array<{ command: string; args: unknown }> = [];
    let nextHandler = 1;
    (window as unknown as { __fakeShellCalls: typeof calls }).__fakeShellCalls = calls;
    (window as unknown as { __LUMETRA__: unknown }).__LUMETRA__ = {
      invoke(command: string, args: object = {}) {
        calls.push({ command, args: JSON.parse(JSON.stringify(args)) });
        if (config.failures && command in config.failures) return Promise.reject(config.failures[command]);
        if (command in config.replies) return Promise.resolve(structuredClone(config.replies[command]));
        // Subscriptions are accepted as the shell accepts them; no event is ever sent.
        if (command === "plugin:event|listen") return Promise.resolve(nextHandler++);
        if (command === "plugin:event|unlisten") return Promise.resolve(null);
        return Promise.reject(`Command ${command} not allowed by ACL`);
      },
      callback: () => nextHandler++,
      forget: () => undefined,
    };
  }, script);
}

/** The commands the page sent to the fake shell, in order. */
export async function shellCommands(page: Page): Promise<string[]> {
  return page.evaluate(() =>
    (window as unknown as { __fakeShellCalls: Array<{ command: string }> }).__fakeShellCalls.map((call) => call.command),
  );
}
