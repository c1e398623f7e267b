#!/usr/bin/env bash
# Import through the running program, driven through WebKitWebDriver.
here=$(dirname "$0")
exec bash "$here/lib/with_program.sh" "${1:-build}" "$here/import_program.py"
