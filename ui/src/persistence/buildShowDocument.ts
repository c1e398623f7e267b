import type { Outcome } from "../common/Outcome";
import type { WorkbenchState } from "../state/WorkbenchState";
import type { ShowDocument } from "../show/ShowDocument";
import { inRunningOrder } from "../show/offlinePlaces";
import { prepareShowForSave } from "../show/showEdits";
import { fitShowName } from "../show/showName";

/** The document to store or write: cues with a file, with the offline cues back in their places, normalised
 *  for saving. */
export function buildShowDocument(state: WorkbenchState): Outcome<ShowDocument> {
  const withFile = state.cues.filter((cue) => typeof cue.asset.path === "string" && cue.asset.path !== "");
  const cues = inRunningOrder(withFile, state.offline).map((cue) => ({ ...cue, asset: { ...cue.asset, peaks: [] } }));
  return prepareShowForSave({
    version: 1,
    // A project name of the settings may be longer than a show's name (a hand-edited settings file): a
    // show without a name of its own takes its first part, or no save of it would ever pass the check.
    name: state.showName ?? fitShowName(state.applied.ui.projectName).name,
    queue: state.exportQueue,
    exportFades: state.exportFades,
    view: state.cardView,
    groups: state.groups,
    cues,
  });
}
