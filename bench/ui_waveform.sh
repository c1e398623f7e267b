#!/usr/bin/env bash
# The deck's waveform in Chromium at 1480 x 960: drawing a 1-hour source and one zoom step, against a
# 10-second source. $1 (the build folder) is not needed: the page builds with its own tooling into ui/dist.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root/ui"
npm run --silent build >/dev/null
node bench/waveform.mjs
