import { Activity, AudioLines, Radio } from "lucide-react";
import { numberText } from "../../common/numberText";
import type { WorkspaceStatus } from "../../native/records";
import { useLiveStatus, type StatusSource } from "../../state/useLiveStatus";
import { RefreshTitle, SectionIntro, SettingCard } from "./SettingCard";
import type { TabProps } from "./TabProps";

const iconActivity = <Activity size={23} />;
const iconAudioLines = <AudioLines size={15} />;
const iconRadio = <Radio size={15} />;

/** The seven counters of the last status reply; a missing status or field counts 0. */
export function diagnosticCounters(status: WorkspaceStatus | null): Array<readonly [string, number]> {
  const timecode = status?.timecode ?? null;
  return [
    ["音频回调", status?.audio?.callbacks ?? 0],
    ["MTC 已发送", timecode?.mtcSent ?? 0],
    ["MTC 已接收", timecode?.mtcInput?.messages ?? 0],
    ["LTC 已解码", timecode?.ltcInput?.messages ?? 0],
    ["LTC 输出采样", timecode?.ltcSamples ?? 0],
    ["输入采样", timecode?.inputSamples ?? 0],
    ["MTC 延迟季度数", timecode?.lateQuarters ?? 0],
  ];
}

/** One counter as the latest poll left it; only these values follow every poll. */
function CounterValue({ source, index }: { source: StatusSource; index: number }) {
  return numberText(useLiveStatus(source, (status) => diagnosticCounters(status)[index]![1]));
}

export function DiagnosticsTab({ statusSource, inventory, inShell, onRefreshDevices }: TabProps) {
  const devices = [
    ...inventory.outputs.map((device) => ({ icon: iconAudioLines, name: device.name, kind: `OUT · ${device.channels} CH` })),
    ...inventory.inputs.map((device) => ({ icon: iconAudioLines, name: device.name, kind: `IN · ${device.channels} CH` })),
    ...inventory.midi.inputs.map((name) => ({ icon: iconRadio, name, kind: "MIDI IN" })),
    ...inventory.midi.outputs.map((name) => ({ icon: iconRadio, name, kind: "MIDI OUT" })),
  ];
  return (
    <>
      <SectionIntro icon={iconActivity} title="设备诊断" text="数值来自原生音频与 MIDI 回调，不使用模拟信号。" />
      <SettingCard
        title={<RefreshTitle title="运行统计" label="重检设备" enabled={inShell} onRefresh={onRefreshDevices} />}
      >
        <div className="diagnostic-grid">
          {diagnosticCounters(null).map(([label], index) => (
            <div key={label}>
              <span>{label}</span>
              <strong className="mono">
                <CounterValue source={statusSource} index={index} />
              </strong>
            </div>
          ))}
        </div>
      </SettingCard>
      <SettingCard title="已发现设备">
        <ul className="device-list">
          {devices.map((device, index) => (
            <li key={index}>
              {device.icon}
              <span>{device.name}</span>
              <code>{device.kind}</code>
            </li>
          ))}
        </ul>
        {!inShell && <p className="setting-note">当前为浏览器预览，未访问任何硬件。</p>}
      </SettingCard>
      <SettingCard title="验证边界">
        <p className="setting-note">接口收发和解码已接入；MA2/MA3 的物理连线、端到端延时与长稳验收需在实际设备上进行。请在正式演出前完成实机联调。</p>
      </SettingCard>
    </>
  );
}
