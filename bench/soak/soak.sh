#!/usr/bin/env bash
# The soak on a JACK dummy server of its own (48 kHz, 256-frame periods); LUMETRA_SOAK_SECONDS sets
# its length (600 by default).
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/lib/services.sh"
trap stop_services EXIT
export LUMETRA_LOG_DIR=${LUMETRA_LOG_DIR:-$build}
[ -x "$build/bench-jack/soak" ] || { echo "soak not built (tests switched off)"; exit 0; }
# Real-time scheduling where this machine grants it, as a show machine's server would run: the wall-clock
# figures then measure the callbacks rather than the other work on the machine.
if [ -z "${LUMETRA_JACK_REALTIME:-}" ] && chrt -f 1 true 2>/dev/null; then export LUMETRA_JACK_REALTIME=1; fi
start_jack -P 4 -C 2
"$build/bench-jack/soak"
