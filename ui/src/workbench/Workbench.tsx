import { useEffect, useState, useSyncExternalStore, type CSSProperties } from "react";
import { CueMenu } from "../cards/CueMenu";
import { nativeClient } from "../native/nativeClient";
import { DropOverlay, ImportProgress } from "../layout/Banners";
import { Center } from "../layout/Center";
import { Inspector } from "../layout/Inspector";
import { Library } from "../layout/Library";
import { PerformanceDeck } from "../layout/PerformanceDeck";
import { ShowFileBar } from "../layout/ShowFileBar";
import { StatusBar } from "../layout/StatusBar";
import { TopBar } from "../layout/TopBar";
import { CueTextDialog } from "../dialogs/CueTextDialog";
import { GroupDialog } from "../dialogs/GroupDialog";
import type { ControllerControl } from "../settings/panels/ControllerPanel";
import { SettingsPage } from "../settings/page/SettingsPage";
import { createWorkbench } from "./createWorkbench";
import { MessageLine } from "./MessageLine";
import { PreviewBanner } from "./PreviewBanner";

/** The page's root component: owns the workbench for the page's lifetime and draws it. */
export function Workbench() {
  const [workbench] = useState(() => createWorkbench({ client: nativeClient, storage: window.localStorage }));
  const state = useSyncExternalStore(workbench.subscribe, workbench.getState);
  useEffect(() => workbench.start(), [workbench]);

  const conditions = workbench.conditions();
  const { interfaceSettings } = conditions;
  const fontSize = interfaceSettings.fontSize;
  useEffect(() => {
    document.documentElement.style.fontSize = `${fontSize}px`;
  }, [fontSize]);

  // The page's copy and paste events reach the cue clipboard only on the show page with no dialog open.
  useEffect(() => {
    const handle = (event: ClipboardEvent, operation: () => boolean) => {
      const current = workbench.getState();
      if (current.page !== "show" || current.textDialog || current.groupDialog) return;
      if (operation()) event.preventDefault();
    };
    const onCopy = (event: ClipboardEvent) => handle(event, workbench.copyCues);
    const onPaste = (event: ClipboardEvent) => handle(event, workbench.pasteCues);
    document.addEventListener("copy", onCopy);
    document.addEventListener("paste", onPaste);
    return () => {
      document.removeEventListener("copy", onCopy);
      document.removeEventListener("paste", onPaste);
    };
  }, [workbench]);

  const textCue = state.textDialog ? state.cues.find((cue) => cue.key === state.textDialog!.key) : undefined;
  const inShell = nativeClient.inShell;
  const inspectorShown = state.inspectorOpened || (state.page === "edit" && !state.inspectorClosedInEdit);
  const props = { workbench, state, conditions };
  // Controller learning and the receive test are lent to the controller editor; until they exist the
  // editor sees them idle.
  const controllerControl: ControllerControl = {
    learning: null,
    onLearning: () => undefined,
    testing: false,
    onTesting: () => undefined,
    recent: [],
    bridge: state.mediaControls,
  };
  const rootStyle = {
    "--accent": interfaceSettings.accent,
    "--workspace-bg": interfaceSettings.background,
  } as CSSProperties;
  return (
    <div className={interfaceSettings.compact ? "console compact" : "console"} style={rootStyle}>
      <div className="workspace">
        <TopBar {...props} />
        {state.page !== "settings" && (
          <ShowFileBar
            path={state.showPath}
            working={state.saving}
            loadDisabled={!inShell || !state.ready || conditions.editingBlocked || state.saving}
            saveDisabled={!inShell || !state.ready || state.longOperation || state.saving}
            onLoad={() => void workbench.openShowFile()}
            onSave={() => void workbench.saveShowFile(false)}
            onSaveAs={() => void workbench.saveShowFile(true)}
          />
        )}
        {!inShell && <PreviewBanner />}
        {state.importProgress !== null && <ImportProgress text={state.importProgress} onCancel={workbench.cancelImport} />}
        <MessageLine
          errorText={state.errorText}
          noticeText={state.noticeText}
          onCloseError={workbench.closeError}
          onCloseNotice={workbench.closeNotice}
        />
        {state.page === "settings" ? (
          <SettingsPage
            key={state.settingsTab}
            requestedTab={state.settingsTab}
            draft={state.draft}
            onDraftChange={workbench.replaceDraft}
            onApply={() => void workbench.applyDraft()}
            onBack={workbench.leaveSettings}
            onRefreshDevices={() => void workbench.refreshDevices()}
            inventory={state.inventory}
            status={state.status}
            longOperation={state.longOperation}
            inShell={inShell}
            showFailure={workbench.showFailure}
            controllerControl={controllerControl}
            updatePanel={{ showProtected: conditions.updateProtection }}
          />
        ) : (
          <>
            <PerformanceDeck {...props} />
            <div className={inspectorShown ? "main-grid inspecting" : "main-grid"}>
              <Library {...props} />
              <Center {...props} inspectorShown={inspectorShown} />
              {inspectorShown && <Inspector {...props} />}
            </div>
          </>
        )}
        <StatusBar {...props} />
      </div>
      {state.marquee?.active && state.marquee.rect && (
        <div
          className="selection-marquee"
          style={{
            left: state.marquee.rect.left,
            top: state.marquee.rect.top,
            width: state.marquee.rect.width,
            height: state.marquee.rect.height,
          }}
        />
      )}
      {state.dropOverlay && <DropOverlay />}
      {state.cueMenu && <CueMenu {...props} menu={state.cueMenu} />}
      {state.textDialog && textCue && (
        <CueTextDialog
          key={`${textCue.key}-${state.textDialog.mode}`}
          cue={textCue}
          mode={state.textDialog.mode}
          blocked={conditions.editingBlocked}
          onSave={workbench.saveCueText}
          onClose={workbench.closeCueTextDialog}
        />
      )}
      {state.groupDialog && (
        <GroupDialog
          renaming={state.groupDialog.oldName !== null}
          value={state.groupDialog.value}
          onChange={workbench.setGroupDialogValue}
          onSave={workbench.saveGroup}
          onClose={workbench.closeGroupDialog}
        />
      )}
    </div>
  );
}
