import { Activity, Check, X } from "lucide-react";
import type { ReactElement } from "react";

// Icons drawn once: the same element on every render is skipped by the reconciler.
const iconActivity15 = <Activity size={15} />;
const iconCheck15 = <Check size={15} />;

interface MessageLineProps {
  errorText: string;
  noticeText: string;
  onCloseError: () => void;
  onCloseNotice: () => void;
}

/**
 * The error line while an error is set, otherwise the notice line while a notice is set. Its place is kept
 * while neither shows, so the deck under it never moves when a message comes or goes.
 */
export function MessageLine(props: MessageLineProps) {
  return <div className="message-slot">{line(props)}</div>;
}

function line({ errorText, noticeText, onCloseError, onCloseNotice }: MessageLineProps) {
  if (errorText !== "") {
    return message("message error", "alert", iconActivity15, errorText, "关闭错误提示", onCloseError);
  }
  if (noticeText !== "") return message("message", "status", iconCheck15, noticeText, "关闭提示", onCloseNotice);
  return null;
}

function message(
  className: string,
  role: string,
  icon: ReactElement,
  text: string,
  closeLabel: string,
  onClose: () => void,
) {
  return (
    <div className={className} role={role}>
      {icon}
      <span>{text}</span>
      <button type="button" aria-label={closeLabel} onClick={onClose}>
        <X size={15} />
      </button>
    </div>
  );
}
