/** The result of a page rule that can fail with a message for the operator. */
export type Outcome<T> = { ok: true; value: T } | { ok: false; message: string };

export function succeed<T>(value: T): Outcome<T> {
  return { ok: true, value };
}

export function fail<T = never>(message: string): Outcome<T> {
  return { ok: false, message };
}
