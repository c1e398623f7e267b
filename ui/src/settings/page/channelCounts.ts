import type { DeviceInventory, WorkspaceStatus } from "../../native/records";
import type { Settings } from "../../native/Settings";

/**
 * Channels of the chosen output: the inventory's device of that name, else what the running output
 * reports (the system default has no entry of its own), else 2.
 */
export function outputChannelCount(draft: Settings, inventory: DeviceInventory, status: WorkspaceStatus | null): number {
  const device = inventory.outputs.find((output) => output.name === draft.audio.outputDevice);
  if (device) return device.channels;
  return status?.audio?.outputChannels ?? 2;
}

/** Channels of the chosen LTC input device, else 2. */
export function ltcInputChannelCount(draft: Settings, inventory: DeviceInventory): number {
  return inventory.inputs.find((input) => input.name === draft.timecode.ltcInput)?.channels ?? 2;
}
