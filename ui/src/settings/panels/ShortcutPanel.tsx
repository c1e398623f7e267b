import type { Settings } from "../Settings";

export interface ShortcutPanelProps {
  settings: Settings;
  onChange(settings: Settings): void;
}

/** The shortcuts tab's editor; a stand-in until the shortcut editor takes this place. */
export function ShortcutPanel(_props: ShortcutPanelProps) {
  return <div className="panel-placeholder" data-panel="shortcuts" />;
}
