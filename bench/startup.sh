#!/usr/bin/env bash
# Start-up of the real program, driven through WebKitWebDriver.
here=$(dirname "$0")
exec bash "$here/lib/with_program.sh" "${1:-build}" "$here/startup.py"
