import { defineConfig } from "vitest/config";

// Browser flows run against the built page in Debian's Chromium, one file at a time.
export default defineConfig({
  test: {
    include: ["tests/browser/**/*.test.ts"],
    environment: "node",
    testTimeout: 20000,
    hookTimeout: 30000,
    fileParallelism: false,
  },
});
