// Page figures with a show of 2000 cues, measured in Chromium against the built page:
// the first render of the restored show, and the page time one status poll costs while a cue plays.
import { launchChromium, openBuiltPage } from "./builtPage.mjs";

function storedShow(count) {
  const peaks = Array.from({ length: 1000 }, (_, index) => [0.1 + 0.1 * Math.abs(Math.sin(index / 9)), 0.1]);
  const cues = Array.from({ length: count }, (_, index) => ({
    key: index + 1,
    asset: { id: index + 1, name: `cue-${index}.wav`, path: `/show/cue-${index}.wav`, sampleRate: 48000, channels: 2, frames: 480000, peaks },
    name: `第 ${index + 1} 条 · cue-${index}.wav`,
    group: ["开场 / OPENING", "主节目 / MAIN", "返场 / ENCORE"][index % 3],
    region: { start: 0, end: 480000, fadeIn: 0, fadeOut: 0 },
    looped: false,
    color: "#ff426d",
    colorMode: "auto",
  }));
  return { version: 1, groups: ["开场 / OPENING", "主节目 / MAIN", "返场 / ENCORE"], cues };
}

/** The shell facade: every source imports at once, the engine plays cue 1 and moves on each status. */
function fakeShell({ show, settings }) {
  // Stored shows carry no peaks; the import gives them back.
  const stored = { ...show, cues: show.cues.map((cue) => ({ ...cue, asset: { ...cue.asset, peaks: [] } })) };
  window.localStorage.setItem("lumetra.show.v1", JSON.stringify(stored));
  const sources = new Map(show.cues.map((cue) => [cue.asset.path, cue.asset]));
  const audio = { cueId: 0, frame: 0, playing: false, callbacks: 0, peak: 0, fault: false, device: "Null Output", outputRate: 48000, outputChannels: 2, bufferFrames: null };
  const bench = { imports: 0, lastImport: 0, polls: 0, firstCards: 0, shown: 0 };
  window.__bench = bench;
  window.__play = () => { audio.cueId = 1; audio.playing = true; };
  let handler = 1;
  const replies = {
    device_inventory: () => ({ outputs: [], inputs: [], midi: { inputs: [], outputs: [] }, supportsVirtualMidi: false }),
    load_settings: () => settings,
    open_output: () => ({ ...audio }),
    workspace_status: () => {
      bench.polls += 1;
      if (audio.playing) audio.frame = (audio.frame + 2400) % 480000;
      audio.callbacks += 1;
      return { audio: { ...audio }, timecode: null, startupWarning: "" };
    },
    import_audio: ({ path }) => {
      bench.imports += 1;
      bench.lastImport = performance.now();
      return sources.get(path);
    },
    "plugin:event|listen": () => handler++,
  };
  window.__LUMETRA__ = {
    invoke: (command, args = {}) => (command in replies ? Promise.resolve(replies[command](args)) : Promise.reject(`Command ${command} not allowed by ACL`)),
    callback: () => handler++,
    forget: () => undefined,
  };
  // The first render ends when the first cards are in the document and laid out; the list is whole
  // when every card is.
  new MutationObserver((_, observer) => {
    const cards = document.querySelectorAll(".cue-card").length;
    if (cards === 0) return;
    document.body.getBoundingClientRect();
    if (bench.firstCards === 0) bench.firstCards = performance.now();
    if (cards < show.cues.length) return;
    bench.shown = performance.now();
    observer.disconnect();
  }).observe(document, { childList: true, subtree: true });
}

async function openShow(browser, count) {
  const page = await openBuiltPage(browser, fakeShell, { show: storedShow(count) });
  await page.waitForFunction((total) => window.__bench.imports === total && window.__bench.shown > 0, count, { timeout: 60000 });
  return page;
}

/**
 * Per status poll while a cue plays: the page's own time (script, style recalculation and layout) and the
 * renderer main thread's whole busy time, which adds paint and compositing.
 */
async function pollCost(page, seconds) {
  const session = await page.context().newCDPSession(page);
  await session.send("Performance.enable");
  const metrics = async () =>
    Object.fromEntries((await session.send("Performance.getMetrics")).metrics.map((metric) => [metric.name, metric.value]));
  await page.evaluate(() => window.__play());
  await page.waitForTimeout(500);
  const polls0 = await page.evaluate(() => window.__bench.polls);
  const before = await metrics();
  await page.waitForTimeout(seconds * 1000);
  const after = await metrics();
  const polls = (await page.evaluate(() => window.__bench.polls)) - polls0;
  const per = (...names) => (names.reduce((sum, name) => sum + after[name] - before[name], 0) * 1000) / polls;
  return { page: per("ScriptDuration", "RecalcStyleDuration", "LayoutDuration"), busy: per("TaskDuration") };
}

const browser = await launchChromium();
try {
  const rows = [];
  for (const count of [2000, 1]) {
    const page = await openShow(browser, count);
    const render = await page.evaluate(() => window.__bench.firstCards - window.__bench.lastImport);
    const whole = await page.evaluate(() => window.__bench.shown - window.__bench.lastImport);
    const poll = await pollCost(page, 3);
    const playing = await page.locator(".cue-card.is-playing").count();
    if (playing !== 1) throw new Error("the playing card did not show");
    rows.push({ count, render, whole, ...poll });
    await page.close();
  }
  const [big, reference] = rows;
  console.log("cues  first render (ms)  every card (ms)  poll: page time (ms)  poll: renderer busy (ms)");
  for (const row of rows) {
    console.log(
      `${String(row.count).padStart(4)}  ${row.render.toFixed(1).padStart(17)}  ${row.whole.toFixed(1).padStart(15)}  ` +
        `${row.page.toFixed(2).padStart(20)}  ${row.busy.toFixed(2).padStart(24)}`,
    );
  }
  console.log(`2000 cues, first render: ${big.render.toFixed(1)} ms, ${(big.render / 250).toFixed(2)} of the 250 ms target`);
  console.log(`2000 cues, status poll: ${big.page.toFixed(2)} ms of page time, ${(big.page / 4).toFixed(2)} of the 4 ms target, ` +
    `${(big.page / Math.max(reference.page, 0.01)).toFixed(2)} x the one-cue show`);
} finally {
  await browser.close();
}
