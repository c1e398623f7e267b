import type { UpdateStatus } from "./updateStatus";

interface UpdateBannerProps {
  view: UpdateStatus;
  onShowNotes(): void;
  onRemindLater(): void;
}

/** The workbench's notice of a new release; the workbench shows it while `updateBannerDue` holds. */
export function UpdateBanner({ view, onShowNotes, onRemindLater }: UpdateBannerProps) {
  const advice = view.belowMinimum ? " · 低于最低兼容版本，请在演出结束后升级" : " · 演出结束后可升级";
  return (
    <div className="message update-banner" role="status">
      <span>
        发现新版本 v{view.release?.version}
        {advice}
      </span>
      <button type="button" onClick={onShowNotes}>
        查看更新说明
      </button>
      <button type="button" onClick={onRemindLater}>
        稍后提醒
      </button>
    </div>
  );
}
