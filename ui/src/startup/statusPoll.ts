import type { WorkspaceStatus } from "../native/records";

export const statusPollDelayMs = 50;

/** The page timeline's mark of the poll's first answer, the workbench following the engine; the start-up
 * benchmark reads it. */
const firstPollAnswerMark = "lumetra-first-status";
// Kept here rather than looked up in the timeline, which would cost every answer a search of it.
let firstAnswerMarked = false;

function markFirstAnswer(): void {
  if (firstAnswerMarked || typeof performance === "undefined") return;
  firstAnswerMarked = true;
  performance.mark(firstPollAnswerMark);
}

/**
 * Asks for the status, then again 50 ms after each answer, so exactly one request is in flight.
 * Returns the function that stops it; a reply arriving after that is dropped.
 */
export function startStatusPoll(
  askStatus: () => Promise<WorkspaceStatus>,
  onStatus: (status: WorkspaceStatus) => void,
  onFailure: (failure: unknown) => void,
): () => void {
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const schedule = () => {
    if (!stopped) timer = setTimeout(ask, statusPollDelayMs);
  };
  const answered = (take: () => void) => {
    if (stopped) return;
    try {
      take();
    } finally {
      schedule();
    }
  };
  const ask = () => {
    askStatus().then(
      (status) => answered(() => {
        markFirstAnswer();
        onStatus(status);
      }),
      (failure: unknown) => answered(() => onFailure(failure)),
    );
  };
  ask();
  return () => {
    stopped = true;
    clearTimeout(timer);
  };
}
