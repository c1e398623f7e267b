#!/usr/bin/env bash
# Playback at the defaults through the real window with every core loaded: a position-encoded clip on a
# private PulseAudio server and on a private PipeWire server, recorded from the null sink's monitor.
#   bench/playback.sh [build] [seconds=60] [runs=3] [servers="pulse pipewire"] [load=all|none]
set -euo pipefail
build=${1:-build}
seconds=${2:-60}
runs=${3:-3}
servers=${4:-pulse pipewire}
load=${5:-all}
root=$(cd "$(dirname "$0")/.." && pwd)
here=$root/bench/playback
source "$root/scripts/lib/services.sh"
load_pid=
finish() {
  [ -z "$load_pid" ] || { kill "$load_pid" 2>/dev/null; wait "$load_pid" 2>/dev/null || true; }
  stop_services
}
trap finish EXIT
export LUMETRA_LOG_DIR=${LUMETRA_LOG_DIR:-$build}
program="$build/bin/lumetra"
[ -x "$program" ] || { echo "playback: $program not built"; exit 1; }
start_xvfb
if [ "$load" = all ]; then
  stress-ng --cpu "$(nproc)" --timeout $(( (seconds + 40) * runs * 3 ))s >/dev/null 2>&1 &
  load_pid=$!
fi
status=0
for server in $servers; do
  saved=("${service_pids[@]}")
  "start_$server"
  echo "playback of a ${seconds} s position-encoded clip at the defaults on $server, load: $load ($(nproc) cores)"
  python3 "$here/playback_window.py" --program "$program" --webdriver-module "$root/app/src/shell/tests" \
    --seconds "$seconds" --runs "$runs" || status=1
  # Only this server's processes: the display stays for the next one.
  for pid in "${service_pids[@]:${#saved[@]}}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  service_pids=("${saved[@]}")
done
exit $status
