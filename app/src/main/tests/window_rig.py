"""The real program under the virtual display on the run's JACK server, driven through WebKitWebDriver: the
start-up in private folders, waiting, calls through the page's bridge, clicks and recordings of what it plays."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import wave

RATE = 48000


class DrivenWindow:
    """What every window suite does with its `session`: waiting, calls through the page's bridge, clicks.
    Mixed into a unittest.TestCase; `program` is the program under test, set by main()."""

    program = None

    def wait_for(self, condition, timeout=10, what="condition"):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            value = condition()
            if value:
                return value
            time.sleep(0.02)
        self.print_page_text()
        self.fail(f"timed out waiting for {what}")

    def print_page_text(self):
        """What the window showed when a wait ran out, for the log; nothing when the program is gone."""
        session = getattr(self, "session", None)
        if session is None:
            return
        try:
            print(session.run("return document.body.innerText;"), file=sys.stderr)
        except (RuntimeError, OSError):
            pass

    def wait_for_page(self):
        self.wait_for(lambda: self.session.run("return document.readyState === 'complete' && !!window.__LUMETRA__"),
                      what="the page")

    def ok(self, command, args=None):
        kind, value = self.session.invoke(command, args)
        self.assertEqual(kind, "ok", f"{command}: {value}")
        return value

    def audio(self):
        return self.ok("workspace_status")["audio"]

    def page_text(self):
        return self.session.run("return document.body.innerText;")

    def click(self, css):
        from webdriver import click_when_clickable
        click_when_clickable(self.session, css, self.wait_for)

    def open_system_output(self):
        # RtAudio takes a JACK connection that timed out on a loaded machine for a server without devices.
        for attempt in range(4):
            kind, status = self.session.invoke("open_output")
            if kind == "ok" or status != "输出设备不存在或名称不唯一：system":
                break
            time.sleep(0.1)
        self.assertEqual(kind, "ok", status)
        self.assertEqual(status["device"], "system")


class WindowRig(DrivenWindow, unittest.TestCase):
    def dialog_answers(self):
        """What the driven window's dialogs answer: environment entries for the program."""
        return {}

    def setUp(self):
        from webdriver import program_environment
        self.root = tempfile.mkdtemp(prefix="lumetra-window-")
        self.env = program_environment(self.root, LUMETRA_AUDIO_API="jack", **self.dialog_answers())
        self.start_program()

    def start_program(self):
        from webdriver import Driver
        self.ports_before = self.program_ports()
        self.driver = Driver(self.env)
        self.session = self.driver.session(self.program)
        self.wait_for_page()

    def stop_program(self):
        from webdriver import wait_until_program_gone
        self.session.close()
        self.driver.stop()
        wait_until_program_gone(self.env)

    def tearDown(self):
        self.stop_program()
        shutil.rmtree(self.root, ignore_errors=True)

    def program_ports(self):
        """First output ports named like the program's: JACK renames a client whose name is taken ("lumetra-01")."""
        ports = subprocess.run(["jack_lsp"], env=self.env, capture_output=True, text=True).stdout.splitlines()
        return {port for port in ports if re.fullmatch(r"lumetra(-[0-9]+)?:outport 0", port)}

    def output_port(self):
        """This test's program's first output port. A client of that name that was on the server before the
        program started (an earlier program, still ending) is not it; a start that timed out on a loaded machine
        leaves a second client until its late engine thread ends, so that one is waited out."""
        def single_new_port():
            new = self.program_ports() - self.ports_before
            return next(iter(new)) if len(new) == 1 else None
        return self.wait_for(single_new_port, timeout=15, what="exactly one new output client of the program")

    def start_recording(self, name, seconds):
        """Records the program's first port; returns (process, path) once it has had time to connect."""
        recording = os.path.join(self.root, name)
        return start_recorder(self.env, recording, seconds, self.output_port()), recording

    def finish_recording(self, recorder, recording):
        """The recording's first channel; `self.overruns` is how many overruns the server reported meanwhile."""
        samples, self.overruns = finish_recorder(recorder, recording)
        return samples

    def overloaded_take(self):
        """True when the last recording may miss blocks for the server's sake, not the program's."""
        return disturbed(self.overruns)


def start_recorder(env, recording, seconds, port):
    """Records `port` into `recording` (16-bit WAV) for `seconds`, once it has had time to connect. The
    suites' recorder (LUMETRA_WINDOW_RECORDER) also tells the server's overruns; jack_rec stands in
    outside ctest."""
    if os.path.exists(recording):
        os.remove(recording)
    command = [os.environ["LUMETRA_WINDOW_RECORDER"], recording, str(seconds), port] \
        if os.environ.get("LUMETRA_WINDOW_RECORDER") else \
        ["jack_rec", "-f", recording, "-d", str(seconds), "-b", "16", port]
    recorder = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    time.sleep(0.4)
    return recorder


def finish_recorder(recorder, recording):
    """(first channel, overruns) of a recording: an overloaded server that gives up on a late client can run
    the recorder out of step with it, so a block the program played never reaches the file. The overruns
    are None when the recorder does not tell them."""
    from webdriver import read_left_channel
    _, errors = recorder.communicate(timeout=15)
    told = re.search(r"overruns: (\d+)", errors.decode(errors="replace"))
    overruns = int(told.group(1)) if told else None
    try:
        return read_left_channel(recording), overruns
    except (wave.Error, EOFError, OSError) as failure:
        print(f"the recorder left no usable recording ({failure}): {errors.decode(errors='replace')}",
              file=sys.stderr)
        return [], overruns


def table_font_stacks(table):
    """The distinct font lists the style table expects ("font-family" rows), as written."""
    return sorted({line.split(None, 1)[1].split(" | ")[0] for line in table.split("\n")
                   if line.strip().startswith("font-family ")})


def families_the_view_cannot_find(session, stacks):
    """The named (not generic) families of `stacks` that the window's web view cannot find, each asked once
    through its own local() lookup, as the page asks."""
    names = sorted({name.strip() for stack in stacks for name in stack.split(",")} - {"sans-serif", "monospace"})
    return session.run_async(
        "const [names, done] = arguments;"
        "Promise.allSettled(names.map((name, i) => new FontFace(`probe-${i}`, `local(${JSON.stringify(name)})`).load()))"
        ".then((results) => done(names.filter((_, i) => results[i].status === 'rejected')));", names)


def disturbed(overruns):
    """True when a recording may miss blocks for the server's sake, not the program's: the server reported
    overruns meanwhile, or the recorder does not tell them."""
    return overruns is None or overruns > 0


def jack_services_missing():
    """Why the run's JACK window suites cannot run here, or None."""
    if not os.environ.get("DISPLAY") or not os.environ.get("JACK_DEFAULT_SERVER"):
        return "needs the virtual display and the JACK server of scripts/test"
    return None


OWN_JACK_MARK = "LUMETRA_WINDOW_OWN_JACK"


def private_shm_command(label):
    """The command prefix that runs a command in a mount namespace of its own with a fresh tmpfs (named `label`)
    on /dev/shm, or None where that cannot be had (no unshare, not root)."""
    command = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
               f'mount -t tmpfs -o mode=1777 {label} /dev/shm && exec "$@"', "private-shm"]
    if not shutil.which("unshare") or subprocess.run([*command, "true"], capture_output=True).returncode != 0:
        return None
    return command


def on_own_jack_server(run):
    """Runs `run` (which returns an exit code) on a JACK server of the suite's own, in a /dev/shm of its own, and
    returns its code. JACK keeps every server's sockets and the user's one metadata database (a Berkeley DB with
    its locks in shared memory) in /dev/shm, and a JACK client or server that another suite kills at the wrong
    moment leaves a lock there held: every server of the machine then hangs at its next client. With its own
    /dev/shm the suite's server, programs and recorder see only their own. Where the namespace cannot be had
    (not root, no unshare) the suite runs on the run's server."""
    if os.environ.get(OWN_JACK_MARK) != "1":
        command = private_shm_command("lumetra-window-shm")
        if command is None:
            return run()
        return subprocess.run([*command, sys.executable, *sys.argv], env=dict(os.environ, **{OWN_JACK_MARK: "1"})).returncode
    name = f"lumetra-window-{os.getpid()}"
    mode = "--realtime" if os.environ.get("LUMETRA_JACK_REALTIME") == "1" else "--no-realtime"
    with open(os.path.join(os.environ.get("LUMETRA_LOG_DIR", "/tmp"), f"jackd-{name}.log"), "wb") as log:
        server = subprocess.Popen(["jackd", "-n", name, mode, "-d", "dummy", "-r", "48000", "-p", "256"],
                                  stdout=log, stderr=subprocess.STDOUT)
    os.environ.update(JACK_DEFAULT_SERVER=name, JACK_NO_START_SERVER="1")
    try:
        if subprocess.run(["jack_wait", "-w", "-t", "10"], capture_output=True).returncode != 0:
            print("the suite's own JACK server did not start")
            return 1
        return run()
    finally:
        server.terminate()
        try:
            server.wait(timeout=5)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()


def main(test_module_globals, services_missing=jack_services_missing, styles=False):
    """Runs a window test module: --program and --webdriver-module (and with `styles`, --styles, the folder of
    the style table, into the module's STYLES); exit 77 with the reason when the services it needs are not
    there."""
    import argparse
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--webdriver-module", required=True)
    if styles:
        parser.add_argument("--styles", required=True)
    options, rest = parser.parse_known_args()
    if styles:
        test_module_globals["STYLES"] = os.path.abspath(options.styles)
    DrivenWindow.program = os.path.abspath(options.program)
    sys.path.insert(0, options.webdriver_module)
    missing = services_missing()
    if missing:
        print(missing)
        sys.exit(77)

    def run():
        tests = unittest.main(module=test_module_globals["__name__"], argv=[sys.argv[0]] + rest, verbosity=2, exit=False)
        return 0 if tests.result.wasSuccessful() else 1
    sys.exit(on_own_jack_server(run) if services_missing is jack_services_missing else run())
