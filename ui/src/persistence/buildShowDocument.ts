import type { Outcome } from "../common/Outcome";
import type { WorkbenchState } from "../state/WorkbenchState";
import type { ShowDocument } from "../show/ShowDocument";
import { prepareShowForSave } from "../show/showEdits";

/** The document to store or write: cues with a file, then the offline cues, normalised for saving. */
export function buildShowDocument(state: WorkbenchState): Outcome<ShowDocument> {
  const withFile = state.cues.filter((cue) => typeof cue.asset.path === "string" && cue.asset.path !== "");
  const cues = [...withFile, ...state.offline].map((cue) => ({ ...cue, asset: { ...cue.asset, peaks: [] } }));
  return prepareShowForSave({
    version: 1,
    name: state.showName ?? state.applied.ui.projectName,
    queue: state.exportQueue,
    exportFades: state.exportFades,
    view: state.cardView,
    groups: state.groups,
    cues,
  });
}
