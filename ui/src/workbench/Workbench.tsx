import { useEffect, useLayoutEffect, useMemo, useState, useSyncExternalStore, type CSSProperties } from "react";
import { controllerChordFromEvent } from "../controllers/controllerChord";
import { effectiveShortcuts } from "../shortcuts/shortcutMap";
import { handleClipboardEvent, handleShortcutKey } from "../shortcuts/keyboardListener";
import { keyRepeats } from "../keys/heldKeys";
import { isMacPlatform } from "../keys/platform";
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
import { deriveConditions, inspectorShown } from "../state/conditions";
import { createWorkbench } from "./createWorkbench";
import { MessageLine } from "../layout/MessageLine";
import { PreviewBanner } from "../layout/PreviewBanner";
import { UpdateBanner } from "../update/UpdateBanner";
import { updateBannerDue } from "../update/updateStatus";

/** The page's root component: owns the workbench for the page's lifetime and draws it. */
export function Workbench() {
  const [workbench] = useState(() => createWorkbench({ client: nativeClient, storage: window.localStorage, session: window.sessionStorage }));
  // Drawn from the shown state: a poll that moves only clocks and counters redraws only the elements that
  // show them (through useLiveStatus), not the whole workbench.
  const state = useSyncExternalStore(workbench.subscribe, workbench.getShownState);
  const updates = useSyncExternalStore(workbench.updater.subscribe, workbench.updater.getState);
  // Started right after the first commit, before the first layout and paint: the native side opens the
  // output and answers while the web view lays the workbench out.
  useLayoutEffect(() => workbench.start(), [workbench]);

  const conditions = useMemo(() => deriveConditions(state, workbench.inShell), [state, workbench]);
  const { interfaceSettings } = conditions;
  const fontSize = interfaceSettings.fontSize;
  useEffect(() => {
    document.documentElement.style.fontSize = `${fontSize}px`;
  }, [fontSize]);

  // Controller keys are taken in the capture phase, ahead of every other key listener.
  useEffect(() => {
    // The key a learn took, while it is still held: its repeats and its release belong to that press, not
    // to the focused button (the learn button itself, which would start learning again).
    let learnedKey: string | null = null;
    const swallow = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopImmediatePropagation();
    };
    const onKey = (event: KeyboardEvent) => {
      const repeat = event.type === "keydown" && keyRepeats(event);
      if (learnedKey !== null && event.code === learnedKey) {
        if (event.type === "keyup") learnedKey = null;
        if (event.type === "keyup" || repeat) return swallow(event);
        learnedKey = null;  // a new press: its release was never seen
      }
      if (event.type !== "keydown") return;
      const learning = workbench.getState().learning !== null;
      const chord = controllerChordFromEvent(event, isMacPlatform);
      if (chord === null || !workbench.dispatchControllerChord(chord, "keyboard", repeat, event.timeStamp)) return;
      if (learning && !repeat && workbench.getState().learning === null) learnedKey = event.code;
      swallow(event);
    };
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("keyup", onKey, true);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("keyup", onKey, true);
    };
  }, [workbench]);

  const { shortcuts, playback } = state.applied;
  const shortcutMap = useMemo(
    () => effectiveShortcuts({ shortcuts, playback }),
    [shortcuts, playback.playKey, playback.stopKey, playback.fadeKey],
  );
  const shortcutsListen = state.page !== "settings" && !state.textDialog;
  useEffect(() => {
    if (!shortcutsListen) return;
    const onKey = (event: KeyboardEvent) => handleShortcutKey(event, workbench, shortcutMap);
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [workbench, shortcutMap, shortcutsListen]);

  // The shell fires "pagehide" before it closes the window and waits for it, so the last edit is stored
  // without waiting for the autosave's delay.
  useEffect(() => {
    window.addEventListener("pagehide", workbench.flushAutosave);
    return () => window.removeEventListener("pagehide", workbench.flushAutosave);
  }, [workbench]);

  useEffect(() => {
    const onClipboard = (event: ClipboardEvent) => handleClipboardEvent(event, workbench);
    window.addEventListener("copy", onClipboard);
    window.addEventListener("paste", onClipboard);
    return () => {
      window.removeEventListener("copy", onClipboard);
      window.removeEventListener("paste", onClipboard);
    };
  }, [workbench]);

  const textCue = state.textDialog ? state.cues.find((cue) => cue.key === state.textDialog!.key) : undefined;
  const inShell = nativeClient.inShell;
  const showInspector = inspectorShown(state);
  const props = { workbench, state, conditions };
  const controllerControl: ControllerControl = {
    learning: state.learning,
    onLearning: workbench.setLearning,
    testing: state.testing,
    onTesting: workbench.setTesting,
    recent: state.recent,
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
        {state.page !== "settings" && updates.view && updateBannerDue(updates.view, Date.now() / 1000) && (
          <UpdateBanner
            view={updates.view}
            onShowNotes={workbench.showUpdateNotes}
            onRemindLater={() => {
              const { channel, automatic } = updates.view!.preferences;
              void workbench.updater.preferences(channel, automatic, true);
            }}
          />
        )}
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
            statusSource={workbench}
            longOperation={state.longOperation}
            inShell={inShell}
            showFailure={workbench.showFailure}
            controllerControl={controllerControl}
            updatePanel={{
              updater: workbench.updater,
              showProtected: conditions.updateProtection,
              onInstall: () => void workbench.confirmUpdateInstall(),
              inShell,
            }}
          />
        ) : (
          <>
            <PerformanceDeck {...props} />
            <div className={showInspector ? "main-grid inspecting" : "main-grid"}>
              <Library {...props} />
              <Center {...props} inspectorShown={showInspector} />
              {showInspector && <Inspector {...props} />}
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
