import { RefreshCw } from "lucide-react";
import type { ReactNode } from "react";

/** A tab's introduction: icon, heading and paragraph. */
export function SectionIntro({ icon, title, text }: { icon: ReactNode; title: string; text: string }) {
  return (
    <div className="section-intro">
      {icon}
      <div>
        <h2>{title}</h2>
        <p>{text}</p>
      </div>
    </div>
  );
}

/** A card of controls under a heading; `title` may carry a button or a dot beside the text. */
export function SettingCard({ title, children }: { title: ReactNode; children: ReactNode }) {
  return (
    <div className="setting-card">
      <h3>{title}</h3>
      {children}
    </div>
  );
}

const iconRefresh = <RefreshCw size={13} />;

/** A card heading that carries the device refresh button (disabled outside the desktop shell). */
export function RefreshTitle({ title, label, enabled, onRefresh }: { title: string; label: string; enabled: boolean; onRefresh(): void }) {
  return (
    <>
      {title}
      <button type="button" disabled={!enabled} onClick={onRefresh}>
        {iconRefresh}
        {label}
      </button>
    </>
  );
}
