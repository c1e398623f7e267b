#!/usr/bin/env bash
# Start-up of the real program, driven through WebKitWebDriver, against a bare WebKitGTK view loading the
# same page in the same round.
here=$(dirname "$0")
build=${1:-build}
[ -x "$build/bench-window/bare-view" ] || { echo "the bare view is not built"; exit 0; }
exec bash "$here/lib/with_program.sh" "$build" "$here/startup.py" "$build/bench-window/bare-view"
