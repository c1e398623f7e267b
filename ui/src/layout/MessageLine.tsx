import { Activity, Check, X } from "lucide-react";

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
    return (
      <div className="message error" role="alert">
        {iconActivity15}
        <span>{errorText}</span>
        <button type="button" aria-label="关闭错误提示" onClick={onCloseError}>
          <X size={15} />
        </button>
      </div>
    );
  }
  if (noticeText !== "") {
    return (
      <div className="message" role="status">
        {iconCheck15}
        <span>{noticeText}</span>
        <button type="button" aria-label="关闭提示" onClick={onCloseNotice}>
          <X size={15} />
        </button>
      </div>
    );
  }
  return null;
}
