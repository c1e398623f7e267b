import { failureText } from "./failureText";

/** Runs a task once every task handed in before it has settled; the returned promise never rejects. */
export type RunSerial = (task: () => Promise<unknown>) => Promise<void>;

/**
 * A chain that keeps engine-affecting calls strictly in order. A failing task is shown through
 * `showFailure` in its text form and never blocks the tasks after it.
 */
export function createSerialChain(showFailure: (text: string) => void): RunSerial {
  let chain: Promise<void> = Promise.resolve();
  return (task) => {
    const link = chain.then(task).then(
      () => undefined,
      (failure: unknown) => {
        showFailure(failureText(failure));
      },
    );
    chain = link;
    return link;
  };
}
