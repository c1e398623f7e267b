import { useEffect, useState, useSyncExternalStore, type CSSProperties } from "react";
import { nativeClient } from "../native/nativeClient";
import { createWorkbench } from "./createWorkbench";
import { MessageLine } from "./MessageLine";
import { PreviewBanner } from "./PreviewBanner";

/** The page's root component: owns the workbench for the page's lifetime and draws it. */
export function Workbench() {
  const [workbench] = useState(() => createWorkbench({ client: nativeClient, storage: window.localStorage }));
  const state = useSyncExternalStore(workbench.subscribe, workbench.getState);
  useEffect(() => workbench.start(), [workbench]);

  const { interfaceSettings } = workbench.conditions();
  const fontSize = interfaceSettings.fontSize;
  useEffect(() => {
    document.documentElement.style.fontSize = `${fontSize}px`;
  }, [fontSize]);

  const rootStyle = {
    "--accent": interfaceSettings.accent,
    "--workspace-bg": interfaceSettings.background,
  } as CSSProperties;
  return (
    <div className={interfaceSettings.compact ? "console compact" : "console"} style={rootStyle}>
      <div className="workspace">
        {!nativeClient.inShell && <PreviewBanner />}
        <MessageLine
          errorText={state.errorText}
          noticeText={state.noticeText}
          onCloseError={workbench.closeError}
          onCloseNotice={workbench.closeNotice}
        />
      </div>
    </div>
  );
}
