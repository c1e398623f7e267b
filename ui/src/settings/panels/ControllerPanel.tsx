import type { MediaControlsStatus } from "../../native/records";
import type { Settings } from "../Settings";

/** What the workbench lends the controller editor: learning, the receive test and the media-controls state. */
export interface ControllerControl {
  learning: string | null;
  onLearning(action: string | null): void;
  testing: boolean;
  onTesting(testing: boolean): void;
  recent: readonly unknown[];
  bridge: MediaControlsStatus & { error?: string };
}

export interface ControllerPanelProps {
  settings: Settings;
  onChange(settings: Settings): void;
  control: ControllerControl;
}

/** The controllers tab's editor; a stand-in until the controller editor takes this place. */
export function ControllerPanel(_props: ControllerPanelProps) {
  return <div className="panel-placeholder" data-panel="controllers" />;
}
