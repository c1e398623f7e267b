import { AudioLines } from "lucide-react";
import type { AudioSettings } from "../../native/Settings";
import { ChannelSelect } from "./ChannelSelect";
import { outputChannelCount } from "./channelCounts";
import { withSection } from "./draftEdit";
import { RefreshTitle, SectionIntro, SettingCard } from "./SettingCard";
import { SettingField } from "./SettingField";
import type { TabProps } from "./TabProps";

const iconAudioLines = <AudioLines size={23} />;

const sampleRates = [44100, 48000, 88200, 96000, 192000];
const bufferSizes = [64, 128, 256, 512, 1024, 2048];
const defaultValue = "";

/** The text of a nullable number option; "" stands for the device default. */
const optionValue = (value: number | null) => (value === null ? defaultValue : String(value));
const readOption = (text: string) => (text === defaultValue ? null : Number(text));

export function routeText(left: number, right: number): string {
  return left === right ? `单声道 ${left + 1}` : `CH ${left + 1} / ${right + 1}`;
}

export function AudioTab({ draft, onDraftChange, inventory, status, inShell, onRefreshDevices }: TabProps) {
  const audio = draft.audio;
  const setAudio = (patch: Partial<AudioSettings>) => onDraftChange(withSection(draft, "audio", patch));
  const channels = outputChannelCount(draft, inventory, status);
  return (
    <>
      <SectionIntro icon={iconAudioLines} title="清晰的路由，可靠的声音。" text="选择真实声卡和通道，所有通道从 1 开始显示。" />
      <SettingCard
        title={<RefreshTitle title="主输出设备" label="重新检测" enabled={inShell} onRefresh={onRefreshDevices} />}
      >
        <SettingField label="输出声卡">
          <select
            aria-label="输出声卡"
            value={audio.outputDevice ?? defaultValue}
            onChange={(event) => setAudio({ outputDevice: event.currentTarget.value === defaultValue ? null : event.currentTarget.value })}
          >
            <option value={defaultValue}>系统默认输出</option>
            {inventory.outputs.map((device) => (
              <option key={device.index} value={device.name}>
                {`${device.name} · ${device.channels} CH`}
              </option>
            ))}
          </select>
        </SettingField>
        <div className="settings-pair">
          <SettingField label="采样率">
            <select value={optionValue(audio.sampleRate)} onChange={(event) => setAudio({ sampleRate: readOption(event.currentTarget.value) })}>
              <option value={defaultValue}>设备默认</option>
              {sampleRates.map((rate) => (
                <option key={rate} value={rate}>{`${rate / 1000} kHz`}</option>
              ))}
            </select>
          </SettingField>
          <SettingField label="缓冲帧数">
            <select value={optionValue(audio.bufferFrames)} onChange={(event) => setAudio({ bufferFrames: readOption(event.currentTarget.value) })}>
              <option value={defaultValue}>设备默认</option>
              {bufferSizes.map((size) => (
                <option key={size} value={size}>{`${size} frames`}</option>
              ))}
            </select>
          </SettingField>
        </div>
        <p className="setting-note">
          设备不支持的采样率或缓冲会返回真实错误，并尝试恢复原输出。MTC 建议使用 128–256 帧的小缓冲，实际稳定性取决于驱动。
        </p>
      </SettingCard>
      <SettingCard title="节目通道">
        <div className="settings-pair">
          <ChannelSelect label="节目左声道" value={audio.musicLeft} count={channels} set={(musicLeft) => setAudio({ musicLeft })} />
          <ChannelSelect label="节目右声道" value={audio.musicRight} count={channels} set={(musicRight) => setAudio({ musicRight })} />
        </div>
        <div className="route-preview">
          <span>MUSIC L / R</span>
          <b>→</b>
          <strong>{routeText(audio.musicLeft, audio.musicRight)}</strong>
        </div>
        <p className="setting-note">左右选择同一通道时自动混合为单声道；其他未分配通道保持静音。耳机可作为主输出；独立 PFL 尚未提供。</p>
      </SettingCard>
    </>
  );
}
