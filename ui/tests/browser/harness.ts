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
        "; img-src 'self' data:; connect-src ipc: http://ipc.localhost; object-src 'none'; base-uri 'none'; " +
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
