import { SettingField } from "./SettingField";

/** Channels 0 to max(count, value + 1) - 1, shown from 1; those the device lacks are marked. */
export function channelOptions(value: number, count: number): Array<{ value: number; text: string }> {
  const total = Math.max(count, value + 1);
  return Array.from({ length: total }, (_, channel) => ({
    value: channel,
    text: `通道 ${channel + 1}${channel >= count ? "（不可用）" : ""}`,
  }));
}

interface ChannelSelectProps {
  label: string;
  value: number;
  count: number;
  set(channel: number): void;
}

export function ChannelSelect({ label, value, count, set }: ChannelSelectProps) {
  return (
    <SettingField label={label}>
      <select aria-label={label} value={value} onChange={(event) => set(Number(event.currentTarget.value))}>
        {channelOptions(value, count).map((option) => (
          <option key={option.value} value={option.value}>
            {option.text}
          </option>
        ))}
      </select>
    </SettingField>
  );
}
