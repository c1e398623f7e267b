import type { NativeClient } from "./nativeClient";

/**
 * Subscribes an owner to a native event for as long as it lives: nothing outside the shell, a failed
 * subscription reported through `onFailure`, and a subscription that completes after its owner went
 * released at once. Returns the function the owner calls when it goes.
 */
export function subscribeNative(
  client: NativeClient,
  event: string,
  handler: (payload: unknown) => void,
  onFailure: (failure: unknown) => void,
): () => void {
  if (!client.inShell) return () => undefined;
  let gone = false;
  let release: (() => Promise<void>) | null = null;
  // The owner is gone once it says so; nothing that still arrives reaches it.
  const releaseQuietly = (free: () => Promise<void>) => void free().catch(() => undefined);
  client.listenNative(event, (payload) => !gone && handler(payload)).then(
    (free) => {
      if (gone) releaseQuietly(free);
      else release = free;
    },
    (failure: unknown) => {
      if (!gone) onFailure(failure);
    },
  );
  return () => {
    gone = true;
    if (release) releaseQuietly(release);
    release = null;
  };
}
