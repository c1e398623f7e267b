// The deck's waveform in Chromium at 1480 x 960, measured against the built page: drawing a cue's source
// when it becomes the focused cue (each cue has its own peaks list, so every draw is a first draw) and one
// zoom step of the wheel. A 1-hour source against a 10-second one of the same run.
import { launchChromium, openBuiltPage } from "./builtPage.mjs";

const frameBudget = 1000 / 60;
const rounds = 20;

function storedShow(frames) {
  const cues = Array.from({ length: rounds + 1 }, (_, index) => ({
    key: index + 1,
    asset: { id: index + 1, name: `source-${index}.wav`, path: `/show/source-${index}.wav`, sampleRate: 48000, channels: 2, frames, peaks: [] },
    name: `source-${index}.wav`,
    group: "主节目 / MAIN",
    region: { start: 0, end: frames, fadeIn: 0, fadeOut: 0 },
    looped: false,
    color: "#ff426d",
    colorMode: "auto",
  }));
  return { version: 1, groups: ["开场 / OPENING", "主节目 / MAIN", "返场 / ENCORE"], cues };
}

/** The shell facade: every import answers with its own 1000 peak pairs; the engine stands idle. */
function fakeShell({ show, settings }) {
  window.localStorage.setItem("lumetra.show.v1", JSON.stringify(show));
  const sources = new Map(show.cues.map((cue) => [cue.asset.path, cue.asset]));
  const audio = { cueId: 0, frame: 0, playing: false, callbacks: 0, peak: 0, fault: false, device: "Null Output", outputRate: 48000, outputChannels: 2, bufferFrames: null };
  let handler = 1;
  const replies = {
    device_inventory: () => ({ outputs: [], inputs: [], midi: { inputs: [], outputs: [] }, supportsVirtualMidi: false }),
    load_settings: () => settings,
    open_output: () => ({ ...audio }),
    // The first reply makes the engine available; later polls stay unanswered, so no status render
    // falls inside a measurement.
    workspace_status: () =>
      audio.callbacks++ === 0 ? { audio: { ...audio }, timecode: null, startupWarning: "" } : new Promise(() => undefined),
    import_audio: ({ path: file }) => {
      const seed = Number(file.replace(/\D/g, ""));
      const peaks = Array.from({ length: 1000 }, (_, i) => [0.2 + 0.7 * Math.abs(Math.sin((i + seed) / 17)), 0.1 + 0.6 * Math.abs(Math.cos((i * seed) / 29))]);
      return { ...sources.get(file), peaks };
    },
    "plugin:event|listen": () => handler++,
  };
  window.__LUMETRA__ = {
    invoke: (command, args = {}) => (command in replies ? Promise.resolve(replies[command](args)) : Promise.reject(`Command ${command} not allowed by ACL`)),
    callback: () => handler++,
    forget: () => undefined,
  };
  /** Runs a change and resolves with the time until the page shows it, laid out. */
  window.__timed = (change, shown) =>
    new Promise((resolve) => {
      const started = performance.now();
      const observer = new MutationObserver(() => {
        if (!shown()) return;
        observer.disconnect();
        document.body.getBoundingClientRect();
        resolve(performance.now() - started);
      });
      observer.observe(document.querySelector(".deck-wave"), { subtree: true, childList: true, attributes: true, characterData: true });
      change();
    });
}

async function openShow(browser, frames) {
  const page = await openBuiltPage(browser, fakeShell, { show: storedShow(frames) });
  await page.waitForFunction((count) => document.querySelectorAll(".cue-card").length === count, rounds + 1, { timeout: 60000 });
  await page.waitForFunction(() => !document.querySelector('button[aria-label="下一条 Cue"]').disabled);
  return page;
}

/** The in-page time of a change, and the renderer's busy time until two frames later (paint included). */
async function measure(page, session, action) {
  const busy = async () => (await session.send("Performance.getMetrics")).metrics.find((metric) => metric.name === "TaskDuration").value;
  const before = await busy();
  const shown = await page.evaluate(action);
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  return { shown, busy: ((await busy()) - before) * 1000 };
}

function focusNext() {
  const lane = () => document.querySelector(".deck-wave .wave-left")?.getAttribute("d");
  const previous = lane();
  return window.__timed(
    () => document.querySelector('button[aria-label="下一条 Cue"]').click(),
    () => lane() !== undefined && lane() !== previous,
  );
}

function zoomIn() {
  const canvas = document.querySelector(".deck-wave .wave-canvas");
  const svg = canvas.querySelector("svg");
  const previous = svg.getAttribute("viewBox");
  const box = canvas.getBoundingClientRect();
  const wheel = new WheelEvent("wheel", { deltaY: -100, clientX: box.left + box.width * 0.4, clientY: box.top + box.height / 2, bubbles: true, cancelable: true });
  return window.__timed(() => canvas.dispatchEvent(wheel), () => svg.getAttribute("viewBox") !== previous);
}

const summary = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return { median: sorted[Math.floor(sorted.length / 2)], max: sorted.at(-1) };
};

const browser = await launchChromium();
try {
  const rows = [];
  for (const [label, frames] of [["1 hour", 48000 * 3600], ["10 s", 48000 * 10]]) {
    const page = await openShow(browser, frames);
    const session = await page.context().newCDPSession(page);
    await session.send("Performance.enable");
    const draws = [];
    const zooms = [];
    const idle = [];
    for (let round = 0; round < rounds; round += 1) {
      // The first rounds warm the page's code up and are not counted.
      if (round < 3) {
        await page.evaluate(zoomIn);
      }
      idle.push(await measure(page, session, () => 0));
      draws.push(await measure(page, session, focusNext));
      zooms.push(await measure(page, session, zoomIn));
    }
    // The measuring itself (the evaluation, the metrics call, two idle frames) costs renderer time too:
    // the median of rounds that change nothing is taken off.
    const harness = summary(idle.map((d) => d.busy)).median;
    const own = (list) => summary(list.map((d) => Math.max(0, d.busy - harness)));
    rows.push({ label, draw: summary(draws.map((d) => d.shown)), drawBusy: own(draws), zoom: summary(zooms.map((z) => z.shown)), zoomBusy: own(zooms), harness });
    await page.close();
  }
  console.log("source   draw: shown median/max (ms)  renderer busy  zoom step: shown median/max (ms)  renderer busy  (harness ms)");
  for (const row of rows) {
    const pair = (value) => `${value.median.toFixed(2)} / ${value.max.toFixed(2)}`;
    console.log(`${row.label.padEnd(7)}  ${pair(row.draw).padStart(27)}  ${pair(row.drawBusy).padStart(13)}  ${pair(row.zoom).padStart(32)}  ${pair(row.zoomBusy).padStart(13)}  ${row.harness.toFixed(2).padStart(12)}`);
  }
  const [hour, reference] = rows;
  for (const [what, shown, busy, base] of [
    ["first draw", hour.draw, hour.drawBusy, reference.draw],
    ["zoom step", hour.zoom, hour.zoomBusy, reference.zoom],
  ]) {
    console.log(
      `1-hour source, ${what}: ${shown.max.toFixed(2)} ms until shown and laid out (worst), ${(shown.max / frameBudget).toFixed(2)} of the 16.7 ms frame; ` +
        `${busy.median.toFixed(2)} ms of renderer time with paint (median); shown after ${shown.median.toFixed(2)} ms (median), ${(shown.median / Math.max(base.median, 0.01)).toFixed(2)} x the 10-second source`,
    );
  }
} finally {
  await browser.close();
}
