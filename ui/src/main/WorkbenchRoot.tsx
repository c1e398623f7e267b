import { useLayoutEffect } from "react";
import { Workbench } from "../workbench/Workbench";

/** Hides the start-up panel in the frame the workbench first appears, then renders the workbench. */
export function WorkbenchRoot() {
  useLayoutEffect(() => {
    document.getElementById("startup-status")?.setAttribute("hidden", "");
  }, []);
  return <Workbench />;
}
