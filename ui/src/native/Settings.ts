import { defaultCuePalette } from "../common/defaultCuePalette";

export type CardSize = "small" | "medium" | "large" | "list";
export type TimecodeRate = "F24" | "F25" | "F2997" | "F30";
export type ChaseMode = "off" | "mtc" | "ltc";

export interface ControllerSettings {
  enabled: boolean;
  backgroundMedia: boolean;
  trackChangePlay: boolean;
  volumeStep: number;
  debounceMs: number;
  bindings: Record<string, string[]>;
}

export interface UiSettings {
  projectName: string;
  accent: string;
  background: string;
  columns: number;
  cardSize: CardSize;
  fontSize: number;
  showWaveform: boolean;
  showRemaining: boolean;
  compact: boolean;
  cardLaunch: boolean;
  palette: string[];
}

export interface PlaybackSettings {
  volume: number;
  fadeSeconds: number;
  defaultFadeIn: number;
  defaultFadeOut: number;
  restoreShow: boolean;
  autosave: boolean;
  playKey: string;
  stopKey: string;
  fadeKey: string;
}

export interface AudioSettings {
  outputDevice: string | null;
  sampleRate: number | null;
  bufferFrames: number | null;
  musicLeft: number;
  musicRight: number;
}

export interface TimecodeSettings {
  rate: TimecodeRate;
  offsetFrames: number;
  relativeToIn: boolean;
  autoConnect: boolean;
  mtcInput: string | null;
  mtcOutput: string | null;
  ltcInput: string | null;
  ltcInputChannel: number;
  ltcOutput: boolean;
  ltcOutputChannel: number;
  ltcLevel: number;
  ltcThreshold: number;
  timeoutMs: number;
  chase: ChaseMode;
}

/** The whole settings document, sections and fields in the order the native side reads them. */
export interface Settings {
  controllers: ControllerSettings;
  shortcuts: Record<string, string | null>;
  ui: UiSettings;
  playback: PlaybackSettings;
  audio: AudioSettings;
  timecode: TimecodeSettings;
}

/** The page's default document; equal, value for value, to the native defaults. */
export const defaultSettings: Readonly<Settings> = Object.freeze({
  controllers: {
    enabled: false,
    backgroundMedia: false,
    trackChangePlay: true,
    volumeStep: 5,
    debounceMs: 180,
    bindings: {},
  },
  shortcuts: {},
  ui: {
    projectName: "我的现场演出",
    accent: "#a696ff",
    background: "#26272c",
    columns: 5,
    cardSize: "medium",
    fontSize: 12,
    showWaveform: true,
    showRemaining: true,
    compact: false,
    cardLaunch: false,
    palette: [...defaultCuePalette],
  },
  playback: {
    volume: 0.75,
    fadeSeconds: 2,
    defaultFadeIn: 0,
    defaultFadeOut: 0,
    restoreShow: true,
    autosave: true,
    playKey: "Space",
    stopKey: "KeyS",
    fadeKey: "KeyF",
  },
  audio: {
    outputDevice: null,
    sampleRate: null,
    bufferFrames: null,
    musicLeft: 0,
    musicRight: 1,
  },
  timecode: {
    rate: "F25",
    offsetFrames: 0,
    relativeToIn: true,
    autoConnect: false,
    mtcInput: null,
    mtcOutput: null,
    ltcInput: null,
    ltcInputChannel: 0,
    ltcOutput: false,
    ltcOutputChannel: 1,
    ltcLevel: 0.2,
    ltcThreshold: 0.02,
    timeoutMs: 500,
    chase: "off",
  },
} satisfies Settings);

/** An independent deep copy through the document's JSON text, so no list or map is ever shared. */
export function copySettings(settings: Readonly<Settings>): Settings {
  return JSON.parse(JSON.stringify(settings)) as Settings;
}
