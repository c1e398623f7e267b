/** How a failure reads in the message lines: native texts unchanged, page errors as "Error: message". */
export function failureText(failure: unknown): string {
  if (typeof failure === "string") return failure;
  if (failure instanceof Error) return `${failure.name}: ${failure.message}`;
  return String(failure);
}
