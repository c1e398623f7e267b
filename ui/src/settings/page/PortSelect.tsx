import type { DeviceInventory } from "../../native/records";
import { SettingField } from "./SettingField";

export const virtualPort = "@virtual";
const noneValue = "";

interface PortSelectProps {
  label: string;
  value: string | null;
  names: readonly string[];
  set(value: string | null): void;
  virtualAllowed: boolean;
  inventory: DeviceInventory;
}

/** The option texts of a port list, in order; the value "" stands for no port. */
export function portOptions(
  value: string | null,
  names: readonly string[],
  virtualAllowed: boolean,
  supportsVirtualMidi: boolean,
): Array<{ value: string; text: string }> {
  const options = [{ value: noneValue, text: "关闭 / 不连接" }];
  if (virtualAllowed && supportsVirtualMidi) options.push({ value: virtualPort, text: "VQK LUMETRA 虚拟 MIDI 端口" });
  if (value !== null && value !== virtualPort && !names.includes(value)) {
    options.push({ value, text: `${value}（当前不可用）` });
  }
  for (const name of names) options.push({ value: name, text: name });
  return options;
}

/** A port or input device choice; a stored name that is not present stays offered and marked. */
export function PortSelect({ label, value, names, set, virtualAllowed, inventory }: PortSelectProps) {
  const options = portOptions(value, names, virtualAllowed, inventory.supportsVirtualMidi);
  // A stored value with no option of its own (a virtual port this system lacks) shows as no port.
  const shown = options.some((option) => option.value === value) ? (value ?? noneValue) : noneValue;
  return (
    <SettingField label={label}>
      <select
        aria-label={label}
        value={shown}
        onChange={(event) => set(event.currentTarget.value === noneValue ? null : event.currentTarget.value)}
      >
        {options.map((option, index) => (
          <option key={index} value={option.value}>
            {option.text}
          </option>
        ))}
      </select>
    </SettingField>
  );
}
