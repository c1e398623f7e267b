import { useState, useSyncExternalStore } from "react";
import type { UpdaterClient } from "../../update/updaterClient";
import { mebibytes, platformKey, type UpdateStatus } from "../../update/updateStatus";

export interface UpdatePanelProps {
  updater: UpdaterClient;
  /** The show must not be interrupted: playing, locked, saving, chasing or rolling timecode. */
  showProtected: boolean;
  /** The workbench's install operation: saves the show, then asks the native side to install. */
  onInstall(): void;
  inShell: boolean;
}

const note = "只有你确认后才会安装。检查失败可重试；不会自动重启软件。";

/** The settings tab "updates": channel, checks, the offered release, download, install confirmation. */
export function UpdatePanel({ updater, showProtected, onInstall, inShell }: UpdatePanelProps) {
  const { view, error, pending } = useSyncExternalStore(updater.subscribe, updater.getState, updater.getState);
  const [confirming, setConfirming] = useState(false);
  if (!view) {
    return (
      <section className="update-panel" aria-label="软件更新">
        <h2>软件更新</h2>
        <p>{inShell ? "正在读取更新状态…" : "请在桌面软件中检查更新。"}</p>
      </section>
    );
  }
  const busy = pending || view.phase === "checking" || view.phase === "downloading";
  const { channel, automatic } = view.preferences;
  return (
    <section className="update-panel" aria-label="软件更新">
      <span className="about-label">SOFTWARE UPDATE</span>
      <h2>为下一场，准备好新版本。</h2>
      <p>
        当前版本 v{view.current} · {channel === "stable" ? "稳定通道" : "测试通道"}
      </p>
      {view.testSource && <p className="update-warning">测试更新源 · 此构建仅用于隔离验收</p>}
      <div className="update-options">
        <label>
          更新通道
          <select
            aria-label="更新通道"
            value={channel}
            disabled={busy}
            onChange={(event) => {
              setConfirming(false);
              void updater.preferences(event.target.value, automatic);
            }}
          >
            <option value="stable">稳定版</option>
            <option value="beta">测试版（用于彩排验证）</option>
          </select>
        </label>
        <label>
          <input
            type="checkbox"
            checked={automatic}
            disabled={busy}
            onChange={(event) => void updater.preferences(channel, event.target.checked)}
          />
          启动后和定期检查更新
        </label>
        <button type="button" disabled={busy || !view.configured} onClick={() => void updater.check()}>
          检查更新
        </button>
      </div>
      <p role="status">{view.message}</p>
      {view.lastResult && (
        <p className="update-warning" role="status">
          上次安装 v{view.lastResult.version}：{view.lastResult.state} · {view.lastResult.message}
        </p>
      )}
      {view.belowMinimum && (
        <p className="update-warning">当前版本低于最低兼容版本，请在演出结束后升级。此提示不会停止或禁用播放。</p>
      )}
      {view.release && (
        <ReleaseArticle
          view={view}
          busy={busy}
          showProtected={showProtected}
          confirming={confirming}
          onConfirm={setConfirming}
          onDownload={() => void updater.download()}
          onRemindLater={() => void updater.preferences(channel, automatic, true)}
          onInstall={() => {
            setConfirming(false);
            onInstall();
          }}
        />
      )}
      {showProtected && <p>演出保护已启用：播放、演出锁定或追码期间不能安装。下载不改变播放状态。</p>}
      {!view.supported && <p>此阶段仅开放 Windows 11 自动安装；macOS 后续接入。</p>}
      {error !== "" && (
        <p className="update-warning" role="alert">
          {error}
        </p>
      )}
      <p className="setting-note">{note}</p>
    </section>
  );
}

interface ReleaseArticleProps {
  view: UpdateStatus;
  busy: boolean;
  showProtected: boolean;
  confirming: boolean;
  onConfirm(shown: boolean): void;
  onDownload(): void;
  onRemindLater(): void;
  onInstall(): void;
}

function ReleaseArticle({ view, busy, showProtected, confirming, onConfirm, onDownload, onRemindLater, onInstall }: ReleaseArticleProps) {
  const release = view.release!;
  const artifact = release.platforms[platformKey];
  const ready = view.phase === "ready";
  return (
    <article className="update-release">
      <h3>新版本 v{release.version}</h3>
      <p>{artifact ? `${release.publishedAt} · ${mebibytes(artifact.bytes)} MiB` : "此平台暂无安装包"}</p>
      <pre>{release.notes}</pre>
      {!view.compatible && <p role="alert">需要先安装兼容的中间版本，请联系发行方。</p>}
      {view.phase === "downloading" && (
        <div className="update-progress">
          <progress aria-label="更新下载进度" value={view.downloaded} max={view.total === 0 ? 1 : view.total} />
          <span>
            {mebibytes(view.downloaded)} / {mebibytes(view.total)} MiB
          </span>
        </div>
      )}
      <div className="update-actions">
        {ready ? (
          <button type="button" disabled={busy || showProtected || !view.supported} onClick={() => onConfirm(true)}>
            安装更新…
          </button>
        ) : (
          <button type="button" disabled={busy || !view.supported || !view.compatible} onClick={onDownload}>
            后台下载更新
          </button>
        )}
        <button type="button" disabled={busy} onClick={onRemindLater}>
          稍后提醒（24 小时）
        </button>
      </div>
      {confirming && (
        <div className="update-confirm" role="group" aria-label="确认安装升级">
          <h4>确认保存并升级</h4>
          <p>
            将保存当前 Cue 与素材引用、备份本机数据，然后退出并安装。请确认演出已结束。新版启动后恢复工作区，保持停止状态。
          </p>
          <button type="button" disabled={busy || showProtected} onClick={onInstall}>
            确认保存、安装并重启
          </button>
          <button type="button" onClick={() => onConfirm(false)}>
            取消
          </button>
        </div>
      )}
    </article>
  );
}
