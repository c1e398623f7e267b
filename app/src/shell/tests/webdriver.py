"""A small WebDriver client over urllib, enough to drive the program through WebKitWebDriver."""

import fcntl
import json
import os
import signal
import socket
import subprocess
import time
import urllib.error
import urllib.request
import wave


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Driver:
    """One WebKitWebDriver process on a loopback port."""

    def __init__(self, env, new_session=False):
        self.port = free_port()
        self.process = subprocess.Popen(
            ["WebKitWebDriver", f"--port={self.port}", "--host=127.0.0.1"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=new_session)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                self.request("GET", "/status")
                return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("WebKitWebDriver did not start")

    def request(self, method, path, body=None, timeout=30):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                return json.loads(response.read() or b"null")
        except urllib.error.HTTPError as error:
            raise RuntimeError(f"{method} {path}: {error.code} {error.read().decode(errors='replace')}") from None

    def session(self, program):
        capabilities = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": program, "args": ["--automation"]}}}}
        answer = self.request("POST", "/session", capabilities, timeout=60)
        return Session(self, answer["value"]["sessionId"])

    def stop(self):
        launched = children(self.process.pid)
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        # The driver ends a program as its session is deleted, but a deletion answered just before the driver
        # was told to stop can leave the program running with nobody driving it. It would hold the run lock of
        # its folders, so the next program started there would end at once and its session never come.
        for pid in launched:
            if not ended(pid, timeout=3):
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    continue
                ended(pid, timeout=5)


class Session:
    def __init__(self, driver, session_id):
        self.driver = driver
        self.base = f"/session/{session_id}"

    def run(self, script, *args):
        """Runs `script` as a function body in the page and returns its value."""
        return self.driver.request("POST", self.base + "/execute/sync", {"script": script, "args": list(args)})["value"]

    def run_async(self, script, *args):
        """Runs `script`; the last argument is the callback that ends it with a value."""
        return self.driver.request("POST", self.base + "/execute/async",
                                   {"script": script, "args": list(args)})["value"]

    def invoke(self, command, args=None):
        """Calls a command through the page's bridge; returns ("ok", value) or ("error", text)."""
        return tuple(self.run_async(
            "const done = arguments[arguments.length - 1];"
            "window.__LUMETRA__.invoke(arguments[0], arguments[1]).then("
            "  (value) => done(['ok', value]), (error) => done(['error', error]));",
            command, {} if args is None else args))

    def find(self, css):
        """The first element matching `css`, or None."""
        found = self.driver.request("POST", self.base + "/elements", {"using": "css selector", "value": css})["value"]
        return found[0] if found else None

    def click(self, element):
        """A pointer click on `element` (as `find` returned it), the way a user would make it."""
        key = next(iter(element.values()))
        self.driver.request("POST", self.base + f"/element/{key}/click", {})

    def drag(self, element, dx, dy=0, steps=5):
        """Presses the primary button on the middle of `element`, moves by (dx, dy) px in steps and lets go."""
        moves = [{"type": "pointerMove", "duration": 20, "origin": "pointer",
                  "x": round(dx * (i + 1) / steps) - round(dx * i / steps),
                  "y": round(dy * (i + 1) / steps) - round(dy * i / steps)} for i in range(steps)]
        pointer = {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
                   "actions": [{"type": "pointerMove", "duration": 0, "origin": element, "x": 0, "y": 0},
                               {"type": "pointerDown", "button": 0}, *moves, {"type": "pointerUp", "button": 0}]}
        self.driver.request("POST", self.base + "/actions", {"actions": [pointer]})
        self.driver.request("DELETE", self.base + "/actions")

    def type(self, element, text):
        """Types `text` into `element` as key presses (WebDriver key codes such as "\ue003" for Backspace)."""
        key = next(iter(element.values()))
        self.driver.request("POST", self.base + f"/element/{key}/value", {"text": text})

    def pointer(self, element, button=None, modifier=None):
        """Moves the pointer onto the middle of `element`; with `button`, clicks it there (2: the context
        menu button), holding the `modifier` key (a WebDriver key code) meanwhile."""
        presses = [] if button is None else [{"type": "pointerDown", "button": button},
                                              {"type": "pointerUp", "button": button}]
        pointer = {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
                   "actions": [{"type": "pointerMove", "duration": 0, "origin": element, "x": 0, "y": 0}, *presses]}
        sources = [pointer]
        if modifier is not None:
            sources.append({"type": "key", "id": "keyboard", "actions": [
                {"type": "keyDown", "value": modifier}, *({"type": "pause"} for _ in presses),
                {"type": "pause"}, {"type": "keyUp", "value": modifier}]})
            pointer["actions"].insert(0, {"type": "pause"})
        self.driver.request("POST", self.base + "/actions", {"actions": sources})
        if button is not None:
            self.driver.request("DELETE", self.base + "/actions")

    def press_and_move(self, x, y, dx, dy, steps=4):
        """Presses the primary button at viewport point (x, y) and moves by (dx, dy) without letting go; `release`
        lets go."""
        moves = [{"type": "pointerMove", "duration": 20, "origin": "viewport",
                  "x": round(x + dx * (i + 1) / steps), "y": round(y + dy * (i + 1) / steps)} for i in range(steps)]
        pointer = {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
                   "actions": [{"type": "pointerMove", "duration": 0, "origin": "viewport", "x": round(x), "y": round(y)},
                               {"type": "pointerDown", "button": 0}, *moves]}
        self.driver.request("POST", self.base + "/actions", {"actions": [pointer]})

    def release(self):
        # WebKitWebDriver's release of the input state does not let the button go in the page; an explicit up does.
        pointer = {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
                   "actions": [{"type": "pointerUp", "button": 0}]}
        self.driver.request("POST", self.base + "/actions", {"actions": [pointer]})
        self.driver.request("DELETE", self.base + "/actions")

    def resize(self, width, height, timeout=10):
        """Sizes the window and returns once the page has the new size: on a busy machine WebDriver answers
        before the page is laid out at it, and a click placed meanwhile lands where the element was before."""
        self.driver.request("POST", self.base + "/window/rect", {"width": width, "height": height})
        deadline = time.monotonic() + timeout
        while self.run("return [innerWidth, innerHeight];") != [width, height]:
            if time.monotonic() > deadline:
                raise RuntimeError(f"the page did not take the window size {width} x {height}")
            time.sleep(0.02)

    def navigate(self, url):
        self.driver.request("POST", self.base + "/url", {"url": url})

    def url(self):
        return self.driver.request("GET", self.base + "/url")["value"]

    def refresh(self):
        self.driver.request("POST", self.base + "/refresh", {})

    def screenshot(self):
        return self.driver.request("GET", self.base + "/screenshot")["value"]

    def close(self):
        try:
            self.driver.request("DELETE", self.base)
        except (RuntimeError, OSError):
            pass


def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as listing:
            return [int(child) for child in listing.read().split()]
    except OSError:
        return []


def ended(pid, timeout):
    """Waits up to `timeout` s for process `pid` (not ours to reap) to end; True once it has."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            with open(f"/proc/{pid}/stat") as stat:
                if stat.read().rsplit(")", 1)[1].split()[0] == "Z":
                    return True
        except (OSError, IndexError):
            return True
        if time.monotonic() >= deadline:
            return False
        time.sleep(0.05)


def command_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as comm:
            return comm.read().strip()
    except OSError:
        return ""


def environment_of(pid):
    """The environment process `pid` was started with; empty once it is gone."""
    try:
        with open(f"/proc/{pid}/environ", "rb") as environ:
            pairs = environ.read().decode(errors="replace").split("\0")
    except OSError:
        return {}
    return dict(pair.split("=", 1) for pair in pairs if "=" in pair)


def holds_folder(pid, folder):
    return any(folder in value for value in environment_of(pid).values())


def web_process(driver_pid, folder):
    """The web process of the program that the WebKitWebDriver `driver_pid` started with the private folders
    below `folder`, or None."""
    pending = children(driver_pid)
    while pending:
        pid = pending.pop()
        if command_name(pid) == "WebKitWebProces" and holds_folder(pid, folder):
            return pid
        pending.extend(children(pid))
    return None


def program_environment(root, **extra):
    """The environment for a program run of its own: private user folders below `root`, plus `extra`."""
    env = dict(os.environ)
    for name, sub in (("XDG_RUNTIME_DIR", "runtime"), ("XDG_DATA_HOME", "data"), ("XDG_CACHE_HOME", "cache"),
                      ("XDG_CONFIG_HOME", "config")):
        path = os.path.join(root, sub)
        os.makedirs(path, mode=0o700, exist_ok=True)
        env[name] = path
    env.update(extra)
    return env


def try_click(session, css):
    """A pointer click on the element matching `css` if it is there, enabled and can take the pointer; False
    when not yet (also when the page replaced the element between finding and clicking it)."""
    if not session.run("const e = document.querySelector(arguments[0]); return !!e && !e.disabled;", css):
        return False
    element = session.find(css)
    if element is None:
        return False  # gone again since the check
    try:
        session.click(element)
        return True
    except RuntimeError as refused:
        if not any(reason in str(refused) for reason in ("not interactable", "click intercepted", "stale element")):
            raise
        return False


def click_when_clickable(session, css, wait_for):
    """A pointer click on the element matching `css` once it can take it; `wait_for(condition, what=...)` does
    the waiting."""
    wait_for(lambda: try_click(session, css), what=f"{css} clickable")


def read_left_channel(path):
    """The first channel of a 16-bit WAV recording as floats."""
    with wave.open(path, "rb") as recording:
        assert recording.getsampwidth() == 2, "the recorders write 16-bit here"
        channels = recording.getnchannels()
        frames = recording.readframes(recording.getnframes())
    return [int.from_bytes(frames[i:i + 2], "little", signed=True) / 32768.0
            for i in range(0, len(frames), 2 * channels)]


def program_gone(env):
    """True once no program of `env` holds the run lock in its runtime folder."""
    path = os.path.join(env["XDG_RUNTIME_DIR"], "VQKLumetra.UpdateExclusive.lock")
    try:
        with open(path, "a") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            fcntl.flock(lock, fcntl.LOCK_UN)
        return True
    except BlockingIOError:
        return False


def wait_until_program_gone(env, timeout=20):
    """Waits for the program of a closed session to end, so its audio client can't meet the next test's."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and not program_gone(env):
        time.sleep(0.05)
