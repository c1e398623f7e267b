import { copySettings } from "../native/Settings";
import type { SettingsOperations } from "../state/Workbench";
import type { WorkbenchContext } from "../state/WorkbenchContext";
import { checkSettings } from "./checkSettings";
import { namedForShow } from "./settingsDraft";

/** The settings page's way in and out, the draft, applying it and the device lists. */
export function createSettingsOperations(context: WorkbenchContext): SettingsOperations {
  const { api, inShell, getState, update, conditions, showFailure } = context;

  function openSettings(tab = "appearance"): void {
    // Before the take-over the draft would show the page's defaults, not the operator's settings.
    if (conditions().restoring) return;
    // The draft is always refilled here, whichever way the page is entered, so an apply can never
    // write a name or values left over from an earlier visit onto the show now loaded.
    update((current) => ({ page: "settings", draft: namedForShow(current.applied, current.showName), settingsTab: tab }));
  }

  async function applyDraft(): Promise<void> {
    const state = getState();
    if (!inShell || state.longOperation || checkSettings(state.draft) !== null || conditions().audioStatus?.playing) {
      return;
    }
    update(() => ({ longOperation: true }));
    try {
      const applied = await api.apply(getState().draft);
      update((current) => ({
        applied,
        cardView: applied.ui.cardSize,
        showName: applied.ui.projectName,
        // The stored show keeps its name and view, which would otherwise come back at the next start.
        changed:
          current.changed || applied.ui.cardSize !== current.cardView || applied.ui.projectName !== current.showName,
        draft: copySettings(applied),
        masterVolume: Math.round(applied.playback.volume * 100),
      }));
      const status = await api.status();
      update(() => ({
        status,
        noticeText: "设置已保存并应用。输出处于待机状态，按 GO 开始播放。",
        errorText: "",
      }));
    } catch (failure) {
      showFailure(failure);
    } finally {
      update(() => ({ longOperation: false }));
    }
  }

  async function refreshDevices(): Promise<void> {
    if (!inShell) return;
    try {
      const inventory = await api.inventory();
      update(() => ({ inventory, noticeText: "设备列表已更新" }));
    } catch (failure) {
      showFailure(failure);
    }
  }

  return {
    openSettings,
    leaveSettings: () => update(() => ({ page: "show" })),
    applyDraft,
    replaceDraft: (draft) => update(() => ({ draft })),
    refreshDevices,
  };
}
