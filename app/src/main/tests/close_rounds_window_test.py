"""The real program started as an operator starts it (no automation) under the virtual display, then closed
through its window as a window manager closes it, round after round, on a private PulseAudio server and on a
private PipeWire server. Rounds take turns: a close request to GDK's client leader as soon as the process
has one (what a tool that closes "the window of a process" may hit before the main window exists), the main
window closed as soon as it shows (the output still opening), and the main window closed once the output is
open (the server shows the program's stream). Closing always ends the process, which frees the run lock
for the next start. A process that stays is dumped
with gdb before the test fails, so the report shows where it hangs.

LUMETRA_CLOSE_ROUNDS sets the rounds per server (default 5; the soak runs 50)."""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from pulse_window_test import PrivatePulse

PROGRAM = None
ROUNDS = int(os.environ.get("LUMETRA_CLOSE_ROUNDS", "5"))


class PrivatePipeWire:
    """pipewire, wireplumber and pipewire-pulse in a private 0700 runtime folder on a private session bus,
    with the null sink "out" loaded through pipewire-pulse."""

    def __init__(self, root):
        self.runtime = os.path.join(root, "pipewire-runtime")
        os.makedirs(self.runtime, mode=0o700)
        self.address = f"unix:{self.runtime}/pulse/native"
        self.log = open(os.path.join(root, "pipewire.log"), "wb")
        self.processes = []
        bus = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"],
                             capture_output=True, text=True, check=True).stdout.split()
        self.bus_pid = int(bus[1])
        env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime, DBUS_SESSION_BUS_ADDRESS=bus[0],
                   XDG_CONFIG_HOME=os.path.join(root, "pipewire-config"))
        env.pop("DISPLAY", None)
        env.pop("PULSE_SERVER", None)
        self.processes.append(subprocess.Popen(["pipewire"], env=env, stdout=self.log, stderr=self.log))
        # The session manager gives up at once when PipeWire's socket is not there yet (a loaded machine).
        socket = os.path.join(self.runtime, "pipewire-0")
        deadline = time.monotonic() + 10
        while not os.path.exists(socket) and time.monotonic() < deadline:
            time.sleep(0.01)
        for program in ("wireplumber", "pipewire-pulse"):
            self.processes.append(subprocess.Popen([program], env=env, stdout=self.log, stderr=self.log))
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            loaded = subprocess.run(["pactl", f"--server={self.address}", "load-module", "module-null-sink",
                                     "sink_name=out", "rate=48000", "channels=2"], capture_output=True)
            if loaded.returncode == 0:
                subprocess.run(["pactl", f"--server={self.address}", "set-default-sink", "out"], capture_output=True)
                return
            time.sleep(0.2)
        self.close()
        raise RuntimeError("the PipeWire server did not start")

    def close(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        os.kill(self.bus_pid, signal.SIGTERM)
        self.log.close()


def stream_of(server, pid):
    """True while the sound server holds a playback stream of process `pid`."""
    listed = subprocess.run(["pactl", f"--server={server.address}", "list", "sink-inputs"], capture_output=True,
                            text=True).stdout
    return f'application.process.id = "{pid}"' in listed


def thread_dump(pid):
    dump = subprocess.run(["gdb", "-p", str(pid), "-batch", "-ex", "thread apply all bt"], capture_output=True,
                          text=True, timeout=60)
    return dump.stdout[-20000:]


class CloseRounds(unittest.TestCase):
    def setUp(self):
        from xkeys import Keyboard
        self.root = tempfile.mkdtemp(prefix="lumetra-close-rounds-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.keyboard = Keyboard()

    def wait_for(self, condition, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if condition():
                return True
            time.sleep(0.05)
        return False

    def run_rounds(self, server):
        from webdriver import program_environment
        from xkeys import close_window
        env = program_environment(os.path.join(self.root, "program"))
        env.pop("LUMETRA_AUDIO_API", None)
        env.pop("JACK_DEFAULT_SERVER", None)
        env["PULSE_SERVER"] = server.address
        for round_number in range(1, ROUNDS + 1):
            with open(os.path.join(self.root, "program.log"), "wb") as log:
                program = subprocess.Popen([PROGRAM], env=env, stdout=log, stderr=log)
            try:
                kind = round_number % 3
                shown = kind != 1
                self.assertTrue(self.wait_for(lambda: self.keyboard.locate(program.pid, shown), timeout=20),
                                f"round {round_number}: no window")
                if kind == 0:
                    opened = self.wait_for(lambda: stream_of(server, program.pid), timeout=20)
                    self.assertTrue(opened, f"round {round_number}: the output did not open")
                close_window(self.keyboard)
                try:
                    program.wait(timeout=15)
                except subprocess.TimeoutExpired:
                    self.fail(f"round {round_number}: the process stayed after its window closed:\n"
                              + thread_dump(program.pid))
                self.assertEqual(program.returncode, 0, f"round {round_number}")
            finally:
                if program.poll() is None:
                    program.kill()
                    program.wait()

    def test_closing_the_window_ends_the_program_every_round_on_pulseaudio(self):
        server = PrivatePulse(self.root)
        self.addCleanup(server.close)
        self.run_rounds(server)

    @unittest.skipUnless(shutil.which("pipewire") and shutil.which("wireplumber") and shutil.which("pipewire-pulse"),
                         "needs pipewire, wireplumber and pipewire-pulse")
    def test_closing_the_window_ends_the_program_every_round_on_pipewire(self):
        server = PrivatePipeWire(self.root)
        self.addCleanup(server.close)
        self.run_rounds(server)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--webdriver-module", required=True)
    options, rest = parser.parse_known_args()
    PROGRAM = os.path.abspath(options.program)
    sys.path.insert(0, options.webdriver_module)
    if not os.environ.get("DISPLAY") or not shutil.which("pulseaudio"):
        print("needs the virtual display and pulseaudio")
        sys.exit(77)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
