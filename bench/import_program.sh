#!/usr/bin/env bash
# Import through the running program on a virtual display, driven through WebKitWebDriver, with a PulseAudio
# server so that the output opens on the default host as it would for a user.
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
python3 "$root/bench/import_program.py" "$build/bin/lumetra" "$root/app/src/shell/tests"
