import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { WorkbenchRoot } from "./WorkbenchRoot";
import "../styles/index.css";
import "../styles/settings.css";
import "../styles/waveform.css";
import "../styles/export.css";

const root = document.getElementById("root");
if (root) {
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
