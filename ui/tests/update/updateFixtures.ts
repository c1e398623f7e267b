import type { UpdateRelease, UpdateStatus } from "../../src/update/updateStatus";

export function release(overrides: Partial<UpdateRelease> = {}): UpdateRelease {
  return {
    schema: 1,
    sequence: 9,
    channel: "stable",
    version: "1.3.8",
    publishedAt: "2026-12-18T10:00:00Z",
    expiresAt: 1900000000,
    notes: "修复\n改进",
    rollout: 10000,
    minSupportedVersion: "1.0.0",
    minUpgradeFrom: "1.0.0",
    platforms: { "linux-x86_64": { url: "https://127.0.0.1/p.run", bytes: 3145728, sha256: "a".repeat(64), signature: "s" } },
    ...overrides,
  };
}

export function updateStatus(overrides: Partial<UpdateStatus> = {}): UpdateStatus {
  return {
    configured: true,
    testSource: false,
    supported: true,
    current: "1.3.7",
    phase: "idle",
    message: "尚未检查更新",
    preferences: { channel: "stable", automatic: true, deferredUntil: 0, installation: "1-2", highest: {} },
    release: null,
    downloaded: 0,
    total: 0,
    belowMinimum: false,
    compatible: true,
    lastResult: null,
    ...overrides,
  };
}
