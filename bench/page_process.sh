#!/usr/bin/env bash
# CPU of the page's own process in the real window, idle and while a cue plays, on a private PulseAudio
# server (the default host, as a user has it).
here=$(dirname "$0")
exec bash "$here/lib/with_program.sh" "${1:-build}" "$here/page_process.py"
