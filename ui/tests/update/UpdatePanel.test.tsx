import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, test } from "vitest";
import { UpdatePanel } from "../../src/settings/panels/UpdatePanel";
import type { UpdaterClient, UpdaterView } from "../../src/update/updaterClient";
import type { UpdateStatus } from "../../src/update/updateStatus";
import { release, updateStatus } from "./updateFixtures";

function render(view: UpdateStatus | null, options: { pending?: boolean; error?: string; showProtected?: boolean } = {}) {
  const state: UpdaterView = { view, error: options.error ?? "", pending: options.pending ?? false };
  const updater = { getState: () => state, subscribe: () => () => undefined } as unknown as UpdaterClient;
  return renderToStaticMarkup(
    <UpdatePanel updater={updater} showProtected={options.showProtected ?? false} onInstall={() => undefined} inShell />,
  );
}

/** The buttons of the markup by their text, each with whether it is disabled. */
function buttons(markup: string): Record<string, boolean> {
  const found: Record<string, boolean> = {};
  for (const match of markup.matchAll(/<button([^>]*)>([^<]*)<\/button>/g)) found[match[2]!] = match[1]!.includes("disabled");
  return found;
}

describe("the update panel", () => {
  test("without a status only its heading and the reading line", () => {
    expect(render(null)).toContain("正在读取更新状态…");
    expect(render(null)).not.toContain("检查更新</button>");
  });

  test("no release: no article and no install or download action, whatever the phase", () => {
    for (const phase of ["idle", "current", "ready", "error"] as const) {
      const markup = render(updateStatus({ phase }));
      expect(markup).not.toContain("update-release");
      expect(Object.keys(buttons(markup))).toEqual(["检查更新"]);
    }
  });

  test("an offered release with its size, notes and the download action", () => {
    const markup = render(updateStatus({ phase: "available", release: release(), message: "有新版本可用" }));
    expect(markup).toContain("新版本 v1.3.8");
    expect(markup).toContain("2026-12-18T10:00:00Z · 3.00 MiB");
    expect(markup).toContain("<pre>修复\n改进</pre>");
    expect(buttons(markup)).toEqual({ 检查更新: false, 后台下载更新: false, "稍后提醒（24 小时）": false });
  });

  test("while downloading every control is disabled and a total of 0 gives the bar a maximum of 1", () => {
    const markup = render(updateStatus({ phase: "downloading", release: release(), downloaded: 0, total: 0 }));
    expect(Object.values(buttons(markup)).every((disabled) => disabled)).toBe(true);
    expect(markup).toMatch(/<select[^>]*disabled/);
    expect(markup).toMatch(/<input type="checkbox"[^>]*disabled/);
    expect(markup).toContain('aria-label="更新下载进度" value="0" max="1"');
    expect(markup).toContain("0.00 / 0.00 MiB");
  });

  test("ready: installing is offered, but not while the show is protected", () => {
    const ready = updateStatus({ phase: "ready", release: release() });
    expect(buttons(render(ready))["安装更新…"]).toBe(false);
    const protectedMarkup = render(ready, { showProtected: true });
    expect(buttons(protectedMarkup)["安装更新…"]).toBe(true);
    expect(protectedMarkup).toContain("演出保护已启用");
  });

  test("warnings: test source, last result, below minimum, incompatible, unsupported, the error", () => {
    const markup = render(
      updateStatus({
        testSource: true,
        supported: false,
        belowMinimum: true,
        compatible: false,
        release: release({ platforms: {} }),
        lastResult: { version: "1.3.8", state: "rolled-back", message: "New player exited without health acknowledgement" },
      }),
      { error: "更新服务暂不可用" },
    );
    for (const text of [
      "测试更新源 · 此构建仅用于隔离验收",
      "上次安装 v1.3.8：rolled-back · New player exited without health acknowledgement",
      "当前版本低于最低兼容版本，请在演出结束后升级。此提示不会停止或禁用播放。",
      "此平台暂无安装包",
      "需要先安装兼容的中间版本，请联系发行方。",
      "此阶段仅开放 Windows 11 自动安装；macOS 后续接入。",
      "更新服务暂不可用",
    ]) {
      expect(markup).toContain(text);
    }
    expect(buttons(markup)["后台下载更新"]).toBe(true);
  });
});
