// What the page benchmarks share: Chromium, and the built page served at the shell's origin with a shell
// facade installed before any page script runs.
import { execFileSync } from "node:child_process";
import { readFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
const dist = path.resolve(here, "../dist");
const origin = "http://lumetra.localhost";
const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml" };

export function launchChromium() {
  const executablePath = execFileSync("sh", ["-c", "command -v chromium"], { encoding: "utf8" }).trim();
  return chromium.launch({ executablePath, headless: true });
}

/** A 1480 x 960 page of the built workbench; `shell(argument)` runs in it first, with the default settings. */
export async function openBuiltPage(browser, shell, argument) {
  const page = await browser.newPage({ viewport: { width: 1480, height: 960 } });
  await page.route(`${origin}/**`, async (route) => {
    const file = new URL(route.request().url()).pathname;
    const name = file === "/" ? "/index.html" : file;
    const body = await readFile(path.join(dist, path.normalize(name))).catch(() => readFile(path.join(dist, "index.html")));
    await route.fulfill({ status: 200, headers: { "content-type": types[path.extname(name)] ?? "application/octet-stream" }, body });
  });
  const settings = JSON.parse(await readFile(path.resolve(here, "../tests/fixtures/default-settings.json"), "utf8"));
  await page.addInitScript(shell, { ...argument, settings });
  await page.goto(`${origin}/`);
  return page;
}
