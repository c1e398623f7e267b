#!/usr/bin/env bash
# Runs a benchmark of the real program, the Python file $2 (given the program and the WebDriver client's
# folder, then any further arguments), on a virtual display with a private D-Bus session and a PulseAudio server, so that the output
# opens on the default host as it would for a user. $1 is the build folder.
set -euo pipefail
build=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/lib/services.sh"
trap stop_services EXIT
export LUMETRA_LOG_DIR=${LUMETRA_LOG_DIR:-$build}
[ -x "$build/bin/lumetra" ] || { echo "lumetra not built"; exit 0; }
start_xvfb
start_dbus
start_pulse
python3 "$2" "$build/bin/lumetra" "$root/app/src/shell/tests" "${@:3}"
