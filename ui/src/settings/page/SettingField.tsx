import type { ReactNode } from "react";

/** A labelled control: the label text above the control. */
export function SettingField({ label, children }: { label: ReactNode; children: ReactNode }) {
  return (
    <label className="setting-field">
      <span>{label}</span>
      {children}
    </label>
  );
}
