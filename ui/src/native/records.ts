import type { TimecodeRate } from "./Settings";

/** Frames of a source: end exclusive, fades within the region's length. */
export interface Region {
  start: number;
  end: number;
  fadeIn: number;
  fadeOut: number;
}

/** A decoded source as the native side reports it after import. */
export interface ImportedAudio {
  id: number;
  name: string;
  path: string | null;
  sampleRate: number;
  channels: number;
  frames: number;
  peaks: Array<[number | null, number | null]>;
  decoder?: "native" | "compat";
  decodeWarning?: string;
}

export interface OutputStatus {
  cueId: number;
  frame: number;
  playing: boolean;
  callbacks: number;
  peak: number;
  fault: boolean;
  device: string;
  outputRate: number;
  outputChannels: number;
  bufferFrames: number | null;
}

export interface TimecodeInputStatus {
  address: string;
  rate: TimecodeRate;
  frames: number;
  messages: number;
  locked: boolean;
  rolling: boolean;
  ageMs: number;
}

export interface TimecodeStatus {
  outputAddress: string;
  outputFrames: number;
  rolling: boolean;
  rate: TimecodeRate;
  mtcInput: TimecodeInputStatus;
  ltcInput: TimecodeInputStatus;
  mtcSent: number;
  ltcSamples: number;
  inputSamples: number;
  lateQuarters: number;
  midiFault: boolean;
  inputFault: boolean;
  mtcInputConnected: boolean;
  mtcOutputConnected: boolean;
  ltcInputConnected: boolean;
  ltcOutputEnabled: boolean;
  chase: string;
}

/** The reply of `workspace_status`. */
export interface WorkspaceStatus {
  audio: OutputStatus | null;
  timecode: TimecodeStatus | null;
  startupWarning: string;
}

export interface AudioDeviceInfo {
  index: number;
  name: string;
  channels: number;
  sampleRate: number;
}

export interface DeviceInventory {
  outputs: AudioDeviceInfo[];
  inputs: AudioDeviceInfo[];
  midi: { inputs: string[]; outputs: string[] };
  supportsVirtualMidi: boolean;
}

export interface ExportResult {
  frames: number;
  sampleRate: number;
  channels: number;
  bitsPerSample: number;
  sampleFormat: string;
  processed: boolean;
  decodeWarnings: string[];
}

export interface MediaControlsStatus {
  connected: boolean;
  interface: string;
}

export interface ExpandedPaths {
  files: string[];
  warnings: string[];
}
