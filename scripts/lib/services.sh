# Test services, started on demand and stopped by their process ids.
# Source this file; call stop_services (an EXIT trap does) when the run ends.

service_pids=()

stop_services() {
  local pid
  for pid in "${service_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${service_pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  service_pids=()
}

# A JACK dummy server with a name of its own; exports JACK_DEFAULT_SERVER.
start_jack() {
  command -v jackd >/dev/null || { echo "services: jackd missing" >&2; return 1; }
  local name="lumetra-$$-$RANDOM"
  jackd -n "$name" --no-realtime -d dummy -r 48000 -p 256 >"${LUMETRA_LOG_DIR:-/tmp}/jackd.log" 2>&1 &
  service_pids+=($!)
  export JACK_DEFAULT_SERVER="$name" JACK_NO_START_SERVER=1
  jack_wait -w -t 10 >/dev/null 2>&1 || { echo "services: JACK server did not start" >&2; return 1; }
}

# A virtual X display; exports DISPLAY.
start_xvfb() {
  command -v Xvfb >/dev/null || { echo "services: Xvfb missing" >&2; return 1; }
  local fifo display
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$fifo" >"${LUMETRA_LOG_DIR:-/tmp}/xvfb.log" 2>&1 &
  service_pids+=($!)
  read -r -t 20 display <"$fifo" || { rm -f "$fifo"; echo "services: Xvfb did not start" >&2; return 1; }
  rm -f "$fifo"
  export DISPLAY=":$display"
}

# A private D-Bus session bus; exports DBUS_SESSION_BUS_ADDRESS.
start_dbus() {
  local out
  out=$(dbus-daemon --session --fork --print-address=1 --print-pid=1) || return 1
  export DBUS_SESSION_BUS_ADDRESS=$(echo "$out" | sed -n 1p)
  service_pids+=($(echo "$out" | sed -n 2p))
}
