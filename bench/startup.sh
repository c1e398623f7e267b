#!/usr/bin/env bash
# Start-up of the real program on a virtual display, driven through WebKitWebDriver, with a PulseAudio
# server so that the output opens on the default host as it would for a user.
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/services.sh"
trap stop_services EXIT
export LUMETRA_LOG_DIR=${LUMETRA_LOG_DIR:-$build}
[ -x "$build/bin/lumetra" ] && [ -x "$build/bench-window/bare-view" ] || { echo "lumetra or its peer not built"; exit 0; }
start_xvfb
start_dbus
start_pulse
python3 "$root/bench/startup.py" "$build/bin/lumetra" "$root/app/src/shell/tests" "$build/bench-window/bare-view"
