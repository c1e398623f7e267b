# Test services, started on demand and stopped by their process ids.
# Source this file; call stop_services (an EXIT trap does) when the run ends.

service_pids=()
service_dirs=()

stop_services() {
  local pid dir
  for pid in "${service_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${service_pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  service_pids=()
  for dir in "${service_dirs[@]}"; do
    rm -rf "$dir"
  done
  service_dirs=()
}

# JACK's metadata database (/dev/shm/jack_db-UID) keeps its locks in shared memory, and a client killed while
# it held one (the kill suites kill the program at any moment) leaves the lock taken: every server started
# afterwards on this machine then blocks on it at the next client it registers. It holds only properties of
# running clients, so while no JACK server runs at all it is removed, and the next server makes it anew.
clear_stale_jack_metadata() {
  pgrep -x jackd >/dev/null || pgrep -x jackdbus >/dev/null || rm -rf "/dev/shm/jack_db-$(id -u)"
}

# A JACK dummy server with a name of its own (after LUMETRA_JACK_PREFIX when set); exports
# JACK_DEFAULT_SERVER. Arguments go to the dummy driver (e.g. -P 4 for four playback ports);
# LUMETRA_JACK_REALTIME=1 gives the server and its clients' process threads real-time scheduling.
start_jack() {
  command -v jackd >/dev/null || { echo "services: jackd missing" >&2; return 1; }
  clear_stale_jack_metadata
  local name="${LUMETRA_JACK_PREFIX:-lumetra-$$-}$RANDOM" mode=--no-realtime
  [ "${LUMETRA_JACK_REALTIME:-0}" = 1 ] && mode=--realtime
  jackd -n "$name" "$mode" -d dummy -r 48000 -p 256 "$@" >"${LUMETRA_LOG_DIR:-/tmp}/jackd.log" 2>&1 &
  service_pids+=($!)
  export JACK_DEFAULT_SERVER="$name" JACK_NO_START_SERVER=1
  jack_wait -w -t 10 >/dev/null 2>&1 && return 0
  if grep -q "Too many servers already active" "${LUMETRA_LOG_DIR:-/tmp}/jackd.log"; then
    echo "services: JACK server did not start: JACK's registry /dev/shm/jack-shm-registry holds 8 servers" \
      "(python3 scripts/lib/jack_registry.py list)" >&2
  else
    echo "services: JACK server did not start" >&2
  fi
  return 1
}

# A private PulseAudio server with a null sink "out" (48 kHz, 32-bit float stereo, no rewinds, so its
# monitor records exactly what was played); exports XDG_RUNTIME_DIR and PULSE_SERVER. The runtime folder
# is private (0700) and removed again by stop_services.
start_pulse() {
  command -v pulseaudio >/dev/null || { echo "services: pulseaudio missing" >&2; return 1; }
  local runtime
  runtime=$(mktemp -d "${TMPDIR:-/tmp}/lumetra-pulse.XXXXXX") || return 1
  chmod 700 "$runtime"
  service_dirs+=("$runtime")
  # The sink is loaded before the socket, so a client that can connect finds it.
  # Kept off any session bus: a server that finds one claims a name there and quits when another holds it.
  env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY XDG_RUNTIME_DIR="$runtime" pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
    -L "module-null-sink sink_name=out rate=48000 format=float32le channels=2 norewinds=1" -L module-always-sink \
    -L module-native-protocol-unix >"${LUMETRA_LOG_DIR:-/tmp}/pulseaudio.log" 2>&1 &
  service_pids+=($!)
  export XDG_RUNTIME_DIR="$runtime" PULSE_SERVER="unix:$runtime/pulse/native"
  local tries
  for tries in $(seq 100); do
    pactl info >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "services: PulseAudio server did not start" >&2
  return 1
}

# A private PipeWire server (pipewire, wireplumber and pipewire-pulse) on a D-Bus session bus of its
# own, with the null sink "out" (48 kHz stereo) as the default sink; exports XDG_RUNTIME_DIR and
# PULSE_SERVER, as start_pulse does, so PulseAudio clients reach it through pipewire-pulse.
start_pipewire() {
  command -v pipewire-pulse >/dev/null || { echo "services: pipewire-pulse missing" >&2; return 1; }
  local runtime bus log=${LUMETRA_LOG_DIR:-/tmp} tries
  runtime=$(mktemp -d "${TMPDIR:-/tmp}/lumetra-pipewire.XXXXXX") || return 1
  chmod 700 "$runtime"
  service_dirs+=("$runtime")
  bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1) || return 1
  service_pids+=($(echo "$bus" | sed -n 2p))
  local environment=(env -u DISPLAY -u PULSE_SERVER XDG_RUNTIME_DIR="$runtime"
                     DBUS_SESSION_BUS_ADDRESS="$(echo "$bus" | sed -n 1p)")
  "${environment[@]}" pipewire >"$log/pipewire.log" 2>&1 &
  service_pids+=($!)
  for tries in $(seq 100); do
    [ -S "$runtime/pipewire-0" ] && break
    sleep 0.05
  done
  "${environment[@]}" wireplumber >"$log/wireplumber.log" 2>&1 &
  service_pids+=($!)
  "${environment[@]}" pipewire-pulse >"$log/pipewire-pulse.log" 2>&1 &
  service_pids+=($!)
  export XDG_RUNTIME_DIR="$runtime" PULSE_SERVER="unix:$runtime/pulse/native"
  for tries in $(seq 100); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.1
  done
  # pipewire-pulse answers before it can load modules ("Not supported" until the graph is up).
  for tries in $(seq 50); do
    pactl load-module module-null-sink sink_name=out rate=48000 channels=2 >/dev/null 2>&1 &&
      pactl set-default-sink out && return 0
    sleep 0.1
  done
  echo "services: PipeWire server did not start" >&2
  return 1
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
  # Mesa's software GL under Xvfb has crashed WebKit's GPU raster worker (a page crash mid-test); the page
  # is drawn on the CPU instead. The program chooses this by itself on a machine without a render node; set
  # here, it also holds for the benches' bare view and for a GPU that the virtual display cannot use.
  export WEBKIT_SKIA_ENABLE_CPU_RENDERING=1
}

# A private D-Bus session bus; exports DBUS_SESSION_BUS_ADDRESS.
start_dbus() {
  local out
  out=$(dbus-daemon --session --fork --print-address=1 --print-pid=1) || return 1
  export DBUS_SESSION_BUS_ADDRESS=$(echo "$out" | sed -n 1p)
  service_pids+=($(echo "$out" | sed -n 2p))
}

# Releases what JACK servers named LUMETRA_JACK_PREFIX... left in /dev/shm: registry entries of
# servers that died (at most 8 entries are shared by the whole machine) and their clients'
# semaphore files. Entries and files of other names are left alone.
release_jack_leftovers() {
  [ -n "${LUMETRA_JACK_PREFIX:-}" ] || return 0
  JACK_DEFAULT_SERVER= python3 "$(dirname "${BASH_SOURCE[0]}")/jack_registry.py" free "$LUMETRA_JACK_PREFIX"
}
