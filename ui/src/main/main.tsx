import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { findShellBridge, servedByShell } from "../native/shellBridge";
import { dropMissingFamilies } from "./dropMissingFamilies";
import { WorkbenchRoot } from "./WorkbenchRoot";
import "../styles/index.css";
import "../styles/settings.css";
import "../styles/waveform.css";
import "../styles/export.css";

function mount(root: HTMLElement) {
  createRoot(root, {
    onUncaughtError(error) {
      console.error(error);
      const message = document.getElementById("startup-message");
      if (message) message.textContent = "工作台启动失败。请退出后重试。";
      document.getElementById("startup-status")?.removeAttribute("hidden");
    },
  }).render(
    <StrictMode>
      <WorkbenchRoot />
    </StrictMode>,
  );
}

const root = document.getElementById("root");
// Only in the program's own web view, whose local() lookup goes by family name as its font lists do (a
// browser's goes by face name and would drop families that are there).
// The workbench waits a second at most: the lists as written draw the same, only their first layout is slower.
const inProgram = findShellBridge() !== null && servedByShell();
const fontsReady = inProgram
  ? Promise.race([dropMissingFamilies(document).catch(console.error), new Promise((done) => setTimeout(done, 1000))])
  : Promise.resolve();
if (root) void fontsReady.then(() => mount(root));
