import { Radio } from "lucide-react";
import type { ChaseMode, TimecodeRate, TimecodeSettings } from "../../native/Settings";
import { frameRateLabels } from "../timecode";
import { ChannelSelect } from "./ChannelSelect";
import { ltcInputChannelCount, outputChannelCount } from "./channelCounts";
import { DraftNumberInput } from "./DraftNumberInput";
import { withSection } from "./draftEdit";
import { PortSelect } from "./PortSelect";
import { SectionIntro, SettingCard } from "./SettingCard";
import { SettingField } from "./SettingField";
import type { TabProps } from "./TabProps";
import { StartTimecodeField } from "./StartTimecodeField";
import { ToggleRow } from "./ToggleRow";

const iconRadio = <Radio size={23} />;

const chaseModes: ReadonlyArray<readonly [ChaseMode, string]> = [
  ["off", "仅监测输入"],
  ["mtc", "跟随 MTC"],
  ["ltc", "跟随 LTC"],
];

export function TimecodeTab({ draft, onDraftChange, inventory, status, showFailure }: TabProps) {
  const timecode = draft.timecode;
  const setTimecode = (patch: Partial<TimecodeSettings>) => onDraftChange(withSection(draft, "timecode", patch));
  const outputChannels = outputChannelCount(draft, inventory, status);
  const inputChannels = ltcInputChannelCount(draft, inventory);
  return (
    <>
      <SectionIntro icon={iconRadio} title="MTC / LTC 输入与输出" text="真实 MIDI MTC 与音频 LTC 输入输出。连接、信号锁定与控台联调分别显示。" />
      <SettingCard title="时间基准">
        <div className="settings-pair">
          <SettingField label="帧率">
            <select
              aria-label="时间码帧率"
              value={timecode.rate}
              onChange={(event) => setTimecode({ rate: event.currentTarget.value as TimecodeRate, offsetFrames: 0 })}
            >
              {frameRateLabels.map(([rate, label]) => (
                <option key={rate} value={rate}>
                  {label}
                </option>
              ))}
            </select>
          </SettingField>
          <SettingField label="起始时码">
            <StartTimecodeField
              frames={timecode.offsetFrames}
              rate={timecode.rate}
              onChange={(offsetFrames) => setTimecode({ offsetFrames })}
              error={showFailure}
            />
          </SettingField>
        </div>
        <ToggleRow text="以 Cue 入点作为时码零点" on={timecode.relativeToIn} set={(relativeToIn) => setTimecode({ relativeToIn })} />
        <ToggleRow text="启动时自动连接时间码接口" on={timecode.autoConnect} set={(autoConnect) => setTimecode({ autoConnect })} />
      </SettingCard>
      <SettingCard
        title={
          <>
            <i className="tag-dot" />
            MTC · MIDI 时间码
          </>
        }
      >
        <div className="settings-pair">
          <PortSelect
            label="MTC 输入端口"
            value={timecode.mtcInput}
            names={inventory.midi.inputs}
            set={(mtcInput) => setTimecode({ mtcInput })}
            virtualAllowed
            inventory={inventory}
          />
          <PortSelect
            label="MTC 输出端口"
            value={timecode.mtcOutput}
            names={inventory.midi.outputs}
            set={(mtcOutput) => setTimecode({ mtcOutput })}
            virtualAllowed
            inventory={inventory}
          />
        </div>
        <p className="setting-note">
          播放发送 Quarter Frame；定位或停止发送 Full Frame。macOS 支持原生虚拟 MIDI 端口；Windows 使用已安装的 MIDI 接口或虚拟 MIDI 驱动。
        </p>
      </SettingCard>
      <SettingCard
        title={
          <>
            <i className="tag-dot amber" />
            LTC · 音频时间码
          </>
        }
      >
        <ToggleRow text="启用 LTC 输出" on={timecode.ltcOutput} set={(ltcOutput) => setTimecode({ ltcOutput })} />
        <div className="settings-pair">
          <ChannelSelect
            label="LTC 输出通道"
            value={timecode.ltcOutputChannel}
            count={outputChannels}
            set={(ltcOutputChannel) => setTimecode({ ltcOutputChannel })}
          />
          <SettingField label="LTC 输出振幅">
            <DraftNumberInput value={timecode.ltcLevel} min={0.01} max={0.8} step={0.01} write={(ltcLevel) => setTimecode({ ltcLevel })} />
          </SettingField>
        </div>
        <div className="settings-pair">
          <PortSelect
            label="LTC 输入声卡"
            value={timecode.ltcInput}
            names={inventory.inputs.map((input) => input.name)}
            set={(ltcInput) => setTimecode({ ltcInput })}
            virtualAllowed={false}
            inventory={inventory}
          />
          <ChannelSelect
            label="LTC 输入通道"
            value={timecode.ltcInputChannel}
            count={inputChannels}
            set={(ltcInputChannel) => setTimecode({ ltcInputChannel })}
          />
          <SettingField label="LTC 输入门限">
            <DraftNumberInput
              value={timecode.ltcThreshold}
              min={0.001}
              max={0.5}
              step={0.001}
              write={(ltcThreshold) => setTimecode({ ltcThreshold })}
            />
          </SettingField>
        </div>
        <p className="routing-help">双通道示例：节目 L/R 均选通道 1（单声道），LTC 独占通道 2。LTC 接到控台时间码输入，不能接节目扩声。</p>
      </SettingCard>
      <SettingCard title="输入跟随">
        <div className="settings-pair">
          <SettingField label="当前 Cue 跟随来源">
            <select value={timecode.chase} onChange={(event) => setTimecode({ chase: event.currentTarget.value as ChaseMode })}>
              {chaseModes.map(([mode, text]) => (
                <option key={mode} value={mode}>
                  {text}
                </option>
              ))}
            </select>
          </SettingField>
          <SettingField label="输入丢失超时 / ms">
            <DraftNumberInput value={timecode.timeoutMs} min={100} max={5000} step={50} write={(timeoutMs) => setTimecode({ timeoutMs })} />
          </SettingField>
        </div>
        <p className="setting-note">
          先选择 Cue 并按 GO 启用跟随；输入失锁时停止推进。手动暂停或停止会退出本次跟随，按 GO 重新跟随。当前支持正向播放，不含反向或变速播放、Word Clock/Genlock。
        </p>
      </SettingCard>
    </>
  );
}
