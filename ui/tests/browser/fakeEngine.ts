import type { Page } from "playwright-core";
import { expect } from "vitest";
import type { DeviceInventory, TimecodeStatus } from "../../src/native/records";
import type { UpdateStatus } from "../../src/update/updateStatus";
import { copySettings, defaultSettings, type Settings } from "../../src/native/Settings";

/** How the in-page stand-in for the native side behaves. */
export interface FakeEngineOptions {
  settings?: Settings;
  /** What the open dialog answers. */
  pick?: string[] | null;
  /** Commands that fail with this text. */
  failures?: Record<string, string>;
  /** Frames the playing clip advances per status request. */
  framesPerPoll?: number;
  /** What the save dialog answers. */
  savePath?: string | null;
  /** What `device_inventory` lists. */
  inventory?: DeviceInventory;
  /** Show files already on the fake disk, by path; the open dialog offers the first until one is saved. */
  shows?: Record<string, string>;
  /** Decode warnings of the imported files, by path. */
  decodeWarnings?: Record<string, string>;
  /** How long each import takes, so the import strip can be seen. */
  importDelayMs?: number;
  /** What `update_status` answers; without it the updater is not configured. */
  update?: UpdateStatus | null;
  /** The timecode part of every status. */
  timecode?: TimecodeStatus | null;
}

/**
 * Installs a shell facade whose native side keeps a small engine: imports make records, launch and
 * transport move the loaded clip, and each status request advances a playing clip.
 */
export async function installFakeEngine(page: Page, options: FakeEngineOptions = {}): Promise<void> {
  const config = { settings: copySettings(defaultSettings), pick: null, failures: {}, framesPerPoll: 2400, savePath: null, decodeWarnings: {}, importDelayMs: 0,
    update: null, timecode: null,
    inventory: { outputs: [], inputs: [], midi: { inputs: [], outputs: [] }, supportsVirtualMidi: false }, shows: {}, ...options };
  await page.addInitScript((setup: Required<FakeEngineOptions>) => {
    type Region = { start: number; end: number };
    const calls: Array<{ command: string; args: Record<string, unknown> }> = [];
    const callbacks = new Map<number, (event: { event: string; id: number; payload: unknown }) => void>();
    const listeners = new Map<string, Array<{ id: number; handler: number }>>();
    let settings = setup.settings;
    let nextSource = 1;
    let nextHandler = 1;
    let nextEvent = 1;
    let region: Region = { start: 0, end: 0 };
    const files = new Map<string, string>(Object.entries(setup.shows));
    let lastSaved: string | null = Object.keys(setup.shows)[0] ?? null;
    const audio = {
      cueId: 0, frame: 0, playing: false, callbacks: 1, peak: 0, fault: false,
      device: "Null Output", outputRate: 48000, outputChannels: 2, bufferFrames: null as number | null,
    };
    // While held, status replies are kept back (each as it was when asked), as from a poll slower than the page.
    let heldStatus: Array<() => void> | null = null;
    const peaks = () => Array.from({ length: 1000 }, (_, index) => {
      const value = 0.05 + 0.12 * Math.abs(Math.sin(index / 23));
      return [value, value];
    });
    const record = (path: string) => ({
      id: nextSource++,
      name: path.slice(path.lastIndexOf("/") + 1),
      path,
      sampleRate: 48000,
      channels: 2,
      frames: 480000,
      peaks: peaks(),
      decoder: "native",
      ...(path in setup.decodeWarnings ? { decodeWarning: setup.decodeWarnings[path] } : {}),
    });
    const commands: Record<string, (args: Record<string, unknown>) => unknown> = {
      device_inventory: () => setup.inventory,
      load_settings: () => settings,
      apply_settings: (args) => {
        if (audio.playing) throw "请先停止播放，再应用设备和时间码设置";
        settings = args.settings as Settings;
        return settings;
      },
      open_output: () => ({ ...audio }),
      workspace_status: () => {
        if (audio.playing) {
          audio.frame = Math.min(region.end, audio.frame + setup.framesPerPoll);
          audio.peak = 0.4;
          if (audio.frame >= region.end) audio.playing = false;
        } else {
          audio.peak = 0;
        }
        audio.callbacks += 1;
        const reply = { audio: { ...audio }, timecode: setup.timecode, startupWarning: "" };
        if (heldStatus === null) return reply;
        const held = heldStatus;
        return new Promise((resolve) => held.push(() => resolve(reply)));
      },
      // Show files live in the page's memory; the open dialog offers the last one saved.
      "plugin:dialog|open": (args) => {
        const filters = (args.options as { filters?: Array<{ extensions: string[] }> }).filters ?? [];
        if (filters.some((filter) => filter.extensions.includes("lumetra"))) return lastSaved;
        return setup.pick;
      },
      "plugin:dialog|save": () => setup.savePath,
      write_show: (args) => {
        files.set(String(args.path), String(args.data));
        lastSaved = String(args.path);
        return null;
      },
      read_show: (args) => {
        const text = files.get(String(args.path));
        if (text === undefined) throw "无法读取演出文件";
        return text;
      },
      expand_audio_paths: (args) => ({ files: args.paths, warnings: [] }),
      import_audio: (args) => {
        const imported = record(String(args.path));
        if (setup.importDelayMs === 0) return imported;
        return new Promise((resolve) => setTimeout(() => resolve(imported), setup.importDelayMs));
      },
      update_status: () => {
        if (setup.update === null) throw "更新未配置";
        return setup.update;
      },
      update_health: () => null,
      extract_video_audio: (args) => record(String(args.path).replace(/\.[^.]+$/, ".wav")),
      diagnostic_audio: () =>
        [440, 554.37, 659.25].map((hz, index) => ({ ...record(`tone${index}`), path: null, name: `通路测试 ${index + 1} · ${hz} Hz` })),
      launch_cue: (args) => {
        region = args.region as Region;
        audio.cueId = Number(args.cue);
        audio.frame = typeof args.frame === "number" ? args.frame : region.start;
        audio.playing = args.play === true;
        return null;
      },
      transport: (args) => {
        if (args.action === "play") {
          if (audio.frame >= region.end) audio.frame = region.start;
          audio.playing = true;
        } else if (args.action === "pause") {
          audio.playing = false;
        } else if (args.action === "seek") {
          audio.frame = Number(args.frame);
        } else if (args.action === "stop") {
          audio.playing = false;
          audio.frame = region.start;
        }
        return null;
      },
      save_view: (args) => {
        settings = { ...settings, ui: { ...settings.ui, cardSize: args.size as Settings["ui"]["cardSize"] } };
        return settings;
      },
      configure_media_controls: (args) => ({ connected: args.enabled === true, interface: "MPRIS 系统媒体控制" }),
      update_media_state: () => null,
      "plugin:event|listen": (args) => {
        const id = nextEvent++;
        const list = listeners.get(String(args.event)) ?? [];
        list.push({ id, handler: Number(args.handler) });
        listeners.set(String(args.event), list);
        return id;
      },
      "plugin:event|unlisten": () => null,
    };
    const fake = window as unknown as Record<string, unknown>;
    fake.__fakeShellCalls = calls;
    fake.__fakeAudio = audio;
    fake.__fakeRegion = () => ({ ...region });
    fake.__fakeFailures = setup.failures;
    fake.__fakeHoldStatus = (hold: boolean) => {
      if (hold) {
        heldStatus ??= [];
        return;
      }
      const waiting = heldStatus ?? [];
      heldStatus = null;
      for (const release of waiting) release();
    };
    fake.__fakeHeldStatusCount = () => heldStatus?.length ?? 0;
    fake.__fakeEmit = (event: string, payload: unknown) => {
      for (const { id, handler } of listeners.get(event) ?? []) callbacks.get(handler)?.({ event, id, payload });
    };
    fake.__LUMETRA__ = {
      invoke(command: string, args: Record<string, unknown> = {}) {
        const sent = JSON.parse(JSON.stringify(args)) as Record<string, unknown>;
        calls.push({ command, args: sent });
        const failures = fake.__fakeFailures as Record<string, string>;
        if (command in failures) return Promise.reject(failures[command]);
        const body = commands[command];
        if (!body) return Promise.reject(`Command ${command} not allowed by ACL`);
        try {
          return Promise.resolve(body(sent)).then((reply) => structuredClone(reply));
        } catch (failure) {
          return Promise.reject(failure);
        }
      },
      callback(callback: (event: { event: string; id: number; payload: unknown }) => void) {
        const id = nextHandler++;
        callbacks.set(id, callback);
        return id;
      },
      forget(handler: number) {
        callbacks.delete(handler);
      },
    };
  }, config as Required<FakeEngineOptions>);
}

/** The arguments of every call of one command so far. */
export async function callsOf(page: Page, command: string): Promise<Array<Record<string, unknown>>> {
  return page.evaluate(
    (name) =>
      (window as unknown as { __fakeShellCalls: Array<{ command: string; args: Record<string, unknown> }> }).__fakeShellCalls
        .filter((call) => call.command === name)
        .map((call) => call.args),
    command,
  );
}

/** Makes a command fail with a text from now on (or succeed again with null). */
export async function setFailure(page: Page, command: string, text: string | null): Promise<void> {
  await page.evaluate(
    ([name, failure]) => {
      const failures = (window as unknown as { __fakeFailures: Record<string, string> }).__fakeFailures;
      if (failure === null) delete failures[name!];
      else failures[name!] = failure;
    },
    [command, text] as const,
  );
}

/** Emits a native event to the page's listeners. */
export async function emit(page: Page, event: string, payload: unknown): Promise<void> {
  await page.evaluate(([name, body]) => (window as unknown as { __fakeEmit: (e: string, p: unknown) => void }).__fakeEmit(name as string, body), [event, payload] as const);
}

/** Makes the engine report another position for its clip, as a timecode chase or a late status would. */
export async function setEngineFrame(page: Page, frame: number): Promise<void> {
  await page.evaluate((value) => {
    (window as unknown as { __fakeAudio: { frame: number } }).__fakeAudio.frame = value;
  }, frame);
}

/** Stores a show for the page to restore at start, before any page script runs. */
export async function storeShow(page: Page, show: object): Promise<void> {
  await page.addInitScript((text: string) => window.localStorage.setItem("lumetra.show.v1", text), JSON.stringify(show));
}

/** Keeps status replies back until `releaseStatus`; returns once the poll's next request is waiting. */
export async function holdStatus(page: Page): Promise<void> {
  await page.evaluate(() => (window as unknown as { __fakeHoldStatus: (hold: boolean) => void }).__fakeHoldStatus(true));
  await expect
    .poll(() => page.evaluate(() => (window as unknown as { __fakeHeldStatusCount: () => number }).__fakeHeldStatusCount()))
    .toBe(1);
}

/** Answers the status requests held back, and every later one at once. */
export async function releaseStatus(page: Page): Promise<void> {
  await page.evaluate(() => (window as unknown as { __fakeHoldStatus: (hold: boolean) => void }).__fakeHoldStatus(false));
}

/** The clip the fake engine holds: its key, region, position and whether it plays. */
export async function engineClip(page: Page): Promise<{ cueId: number; frame: number; playing: boolean; region: unknown }> {
  return page.evaluate(() => {
    const fake = window as unknown as { __fakeAudio: { cueId: number; frame: number; playing: boolean }; __fakeRegion: () => unknown };
    const { cueId, frame, playing } = fake.__fakeAudio;
    return { cueId, frame, playing, region: fake.__fakeRegion() };
  });
}
