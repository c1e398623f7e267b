/** What the workbench hands the update panel; the update panel widens it with its client and install step. */
export interface UpdatePanelProps {
  showProtected: boolean;
}

/** The updates tab's panel; a stand-in until the update panel takes this place. */
export function UpdatePanel(_props: UpdatePanelProps) {
  return <div className="panel-placeholder" data-panel="updates" />;
}
