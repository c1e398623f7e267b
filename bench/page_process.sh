#!/usr/bin/env bash
# CPU of the page's own process in the real window, idle and while a cue plays, on a private PulseAudio
# server (the default host, as a user has it).
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/services.sh"
trap stop_services EXIT
export LUMETRA_LOG_DIR=${LUMETRA_LOG_DIR:-$build}
[ -x "$build/bin/lumetra" ] || { echo "lumetra not built"; exit 0; }
start_xvfb
start_dbus
start_pulse
python3 "$root/bench/page_process.py" "$build/bin/lumetra" "$root/app/src/shell/tests"
