import { vi } from "vitest";
import type { OutputStatus, WorkspaceStatus } from "../../src/native/records";
import { copySettings, defaultSettings, type Settings } from "../../src/native/Settings";
import type { Cue } from "../../src/show/ShowDocument";
import { createEventShell, createFakeShell, memoryStorage, type Handler } from "./fakeShell";

export function outputStatus(overrides: Partial<OutputStatus> = {}): OutputStatus {
  return {
    cueId: 0,
    frame: 0,
    playing: false,
    callbacks: 10,
    peak: 0,
    fault: false,
    device: "Null Output",
    outputRate: 48000,
    outputChannels: 2,
    bufferFrames: null,
    ...overrides,
  };
}

export function workspaceStatus(audio: OutputStatus | null = outputStatus()): WorkspaceStatus {
  return { audio, timecode: null, startupWarning: "" };
}

/** A workbench from freshly loaded modules, so its once-per-page start-up really runs. */
export async function freshWorkbench(
  shell: ReturnType<typeof createFakeShell> | null,
  storage = memoryStorage(),
  session: ReturnType<typeof memoryStorage> | null = null,
) {
  vi.resetModules();
  const { createWorkbench } = await import("../../src/workbench/createWorkbench");
  const { createNativeClient } = await import("../../src/native/nativeClient");
  return createWorkbench({ client: createNativeClient(shell?.bridge ?? null), storage, session });
}

/**
 * A shell with an output open and a stored show of the given cues; the engine's status is whatever
 * `engine.audio` holds when the poll asks.
 */
export function showRig(
  cues: Cue[],
  settings: Settings = copySettings(defaultSettings),
  extra: Record<string, Handler> = {},
  name?: string,
) {
  const engine: { audio: OutputStatus | null } = { audio: outputStatus() };
  const shell = createEventShell({
    device_inventory: () => ({ outputs: [], inputs: [], midi: { inputs: [], outputs: [] }, supportsVirtualMidi: false }),
    load_settings: () => settings,
    open_output: () => engine.audio,
    workspace_status: () => workspaceStatus(engine.audio),
    import_audio: (args) => ({ ...cues.find((item) => item.asset.path === args.path)!.asset }),
    launch_cue: () => null,
    transport: () => null,
    ...extra,
  });
  const storage = memoryStorage({
    "lumetra.show.v1": JSON.stringify({ version: 1, ...(name ? { name } : {}), groups: ["开场 / OPENING", "主节目 / MAIN", "返场 / ENCORE"], cues }),
  });
  return { engine, shell, storage };
}
