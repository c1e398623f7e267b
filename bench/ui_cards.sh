#!/usr/bin/env bash
# Page figures for a show of 2000 cues in Chromium: the first render and the page time of one status poll.
# $1 (the build folder) is not needed: the page builds with its own tooling into ui/dist.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root/ui"
npm run --silent build >/dev/null
node bench/cueCards.mjs
