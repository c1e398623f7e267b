/** One platform's package in a release. */
export interface ReleasePackage {
  url: string;
  bytes: number;
  sha256: string;
  signature: string;
}

/** The release a check offers, as the native updater sends it. */
export interface UpdateRelease {
  schema: number;
  sequence: number;
  channel: string;
  version: string;
  publishedAt: string;
  expiresAt: number;
  notes: string;
  rollout: number;
  minSupportedVersion: string;
  minUpgradeFrom: string;
  platforms: Record<string, ReleasePackage>;
}

export interface UpdatePreferences {
  channel: string;
  automatic: boolean;
  deferredUntil: number;
  installation: string;
  highest: Record<string, number>;
}

export type UpdatePhase = "idle" | "checking" | "current" | "available" | "downloading" | "ready" | "error";

/** The native updater's whole status, from every reply and every "vqk-update" event. */
export interface UpdateStatus {
  configured: boolean;
  testSource: boolean;
  supported: boolean;
  current: string;
  phase: UpdatePhase;
  message: string;
  preferences: UpdatePreferences;
  release: UpdateRelease | null;
  downloaded: number;
  total: number;
  belowMinimum: boolean;
  compatible: boolean;
  lastResult: { version?: string; state?: string; message?: string } | null;
}

/** The key of this build's packages in a release's platforms. */
export const platformKey = "linux-x86_64";

/** Whether the banner is due: a release is offered and either it is below the minimum or no deferral holds. */
export function updateBannerDue(status: UpdateStatus | null, now: number): boolean {
  if (!status || status.release === null) return false;
  return status.belowMinimum || now >= status.preferences.deferredUntil;
}

/** Bytes as mebibytes with two decimals. */
export function mebibytes(bytes: number): string {
  return (bytes / 1048576).toFixed(2);
}
