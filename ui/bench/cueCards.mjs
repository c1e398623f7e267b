// Page figures with a show of 2000 cues against a 1-cue show, measured in Chromium against the built page:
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
  const onScreen = new Promise((resolve) => {
    const painted = () => requestAnimationFrame(() => requestAnimationFrame(resolve));
    new MutationObserver((_, observer) => {
      if (!document.querySelector(".console")) return;
      observer.disconnect();
      painted();
    }).observe(document, { childList: true, subtree: true });
  });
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
    // Sources answer once the empty workbench is on screen, as real imports take longer than its first
    // frame; the first render then starts from the last answer, for either show.
    import_audio: ({ path }) => {
      bench.imports += 1;
      return onScreen.then(() => {
        bench.lastImport = performance.now();
        return sources.get(path);
      });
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

const rounds = Number(process.env.LUMETRA_PAGE_ROUNDS ?? 5);
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const spread = (values, digits) => `min ${Math.min(...values).toFixed(digits)}, median ${median(values).toFixed(digits)}`;

async function measureShow(browser, count) {
  const page = await openShow(browser, count);
  const render = await page.evaluate(() => window.__bench.firstCards - window.__bench.lastImport);
  const whole = await page.evaluate(() => window.__bench.shown - window.__bench.lastImport);
  const poll = await pollCost(page, 2);
  const playing = await page.locator(".cue-card.is-playing").count();
  if (playing !== 1) throw new Error("the playing card did not show");
  await page.close();
  return { count, render, whole, ...poll };
}

const browser = await launchChromium();
try {
  const rows = [];
  // Each round opens both shows, so the ratio compares figures taken moments apart on the same machine.
  for (let round = 0; round < rounds; round += 1) {
    const big = await measureShow(browser, 2000);
    const reference = await measureShow(browser, 1);
    rows.push({ big, reference, ratio: big.render / reference.render });
  }
  console.log("round  cues  first render (ms)  every card (ms)  poll: page time (ms)  poll: renderer busy (ms)");
  rows.forEach(({ big, reference }, round) => {
    for (const row of [big, reference]) {
      console.log(
        `${String(round + 1).padStart(5)}  ${String(row.count).padStart(4)}  ${row.render.toFixed(1).padStart(17)}  ${row.whole.toFixed(1).padStart(15)}  ` +
          `${row.page.toFixed(2).padStart(20)}  ${row.busy.toFixed(2).padStart(24)}`,
      );
    }
  });
  const of = (pick) => rows.map(pick);
  console.log(`status poll, 1 cue: page time ${spread(of((r) => r.reference.page), 2)} ms (target <= 2 ms)`);
  console.log(`status poll, 2000 cues: page time ${spread(of((r) => r.big.page), 2)} ms (target <= 4 ms)`);
  console.log(
    `first render, 2000 cues: ${spread(of((r) => r.ratio), 2)} x the 1-cue show of the same round (target <= 1.3 x); ` +
      `${spread(of((r) => r.big.render), 1)} ms (target <= 250 ms on a quiet machine)`,
  );
  console.log(`${rows.length} rounds; load average ${(await import("node:os")).loadavg()[0].toFixed(1)}`);
} finally {
  await browser.close();
}
