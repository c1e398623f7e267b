import { Music2 } from "lucide-react";
import { kiloHertz, twoDigits } from "./texts";
import type { LayoutProps } from "../state/Workbench";

// Icons drawn once: the same element on every render is skipped by the reconciler.
const iconMusic212 = <Music2 size={12} />;

export function StatusBar({ state, conditions }: LayoutProps) {
  const { audioStatus: audio, timecodeStatus: timecode } = conditions;
  const chase = timecode && timecode.chase !== "off" ? `CHASE ${timecode.chase.toUpperCase()}` : "INTERNAL CLOCK";
  return (
    <footer className="statusbar">
      <span>
        <i className={audio && !audio.fault ? "status-dot connected" : "status-dot"} />
        {audio ? `${kiloHertz(audio.outputRate)} kHz / ${audio.outputChannels} CH` : "原生引擎未连接"}
      </span>
      <span>
        {audio?.device ?? "音频输出未连接"}
        <i />
        {chase}
      </span>
      <span>
        {iconMusic212}
        {`${twoDigits(state.cues.length)} CUES`}
        <i />
        {state.showLock ? "SHOW LOCKED" : "EDIT ENABLED"}
      </span>
    </footer>
  );
}
