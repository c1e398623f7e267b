"""The real program under the virtual display, driven through WebKitWebDriver: bridge, permissions, page
serving, storage, closing the window, how the page paints and the run lock."""

import argparse
import base64
import os
import signal
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from webdriver import Driver, environment_of, program_environment, wait_until_program_gone, web_process

PROGRAM = None
SCREENSHOT = None
TITLE = "VQK LUMETRA · 演出工作台"


class ProgramTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="lumetra-window-")
        self.env = program_environment(self.root)
        self.driver = Driver(self.env)
        self.sessions = []

    def tearDown(self):
        for session in self.sessions:
            session.close()
        self.driver.stop()
        shutil.rmtree(self.root, ignore_errors=True)

    def open(self):
        session = self.driver.session(PROGRAM)
        self.sessions.append(session)
        self.wait_for(session, "return document.readyState === 'complete' && !!window.__LUMETRA__")
        return session

    def wait_for(self, session, condition, timeout=15):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if session.run(condition):
                return
            time.sleep(0.05)
        self.fail(f"timed out waiting for: {condition}")


class BridgeAndPermissions(ProgramTest):
    def test_granted_commands_answer(self):
        session = self.open()
        kind, settings = session.invoke("load_settings")
        self.assertEqual(kind, "ok")
        self.assertEqual(sorted(settings), ["audio", "controllers", "playback", "shortcuts", "timecode", "ui"])
        self.assertEqual(settings["ui"]["projectName"], "我的现场演出")
        kind, status = session.invoke("update_status")
        self.assertEqual(kind, "ok")
        self.assertIn("configured", status)
        # A task command: answered from the blocking pool.
        kind, inventory = session.invoke("device_inventory")
        self.assertEqual(kind, "ok", inventory)
        self.assertEqual(sorted(inventory), ["inputs", "midi", "outputs", "supportsVirtualMidi"])
        kind, listener = session.invoke("plugin:event|listen",
                                        {"event": "lumetra-native-drop", "target": {"kind": "Any"}, "handler": 1})
        self.assertEqual(kind, "ok")
        self.assertIsInstance(listener, int)
        self.assertEqual(session.invoke("plugin:event|unlisten", {"event": "lumetra-native-drop",
                                                                  "eventId": listener}), ("ok", None))

    def test_names_outside_the_grants_are_refused_with_their_name(self):
        session = self.open()
        for name in ["no_such_command", "Load_Settings", "load_settings ", "LOAD_SETTINGS", "plugin:event|emit",
                     "plugin:window|close", ""]:
            with self.subTest(name=name):
                self.assertEqual(session.invoke(name), ("error", f"Command {name} not allowed by ACL"))

    def test_the_page_world_cannot_reach_the_native_handler_without_the_bridge(self):
        session = self.open()
        self.assertTrue(session.run(
            "return !(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.lumetra);"))

    def test_navigation_away_from_our_origin_is_refused(self):
        session = self.open()
        session.run("location.href = 'data:text/html,elsewhere';")
        time.sleep(0.5)
        self.assertTrue(session.url().startswith("lumetra://localhost/"))
        self.assertEqual(session.invoke("plugin:event|unlisten", {"event": "x", "eventId": 1}), ("ok", None))


class PageServing(ProgramTest):
    NONCE = "return document.querySelector('head style').nonce;"

    def test_each_load_carries_a_new_nonce_that_its_policy_admits(self):
        session = self.open()
        first = session.run(self.NONCE)
        session.refresh()
        self.wait_for(session, "return document.readyState === 'complete'")
        second = session.run(self.NONCE)
        self.assertRegex(first, r"^[0-9]+$")
        self.assertRegex(second, r"^[0-9]+$")
        self.assertNotEqual(first, second)
        # The nonced style element applies; a style attribute written as markup does not.
        applied = session.run(
            "const probe = document.createElement('div');"
            "probe.innerHTML = '<span style=\"color: rgb(255, 0, 0)\">x</span>';"
            "document.body.appendChild(probe);"
            "return [getComputedStyle(document.getElementById('startup-status')).backgroundColor,"
            "        getComputedStyle(probe.firstChild).color];")
        self.assertEqual(applied[0], "rgb(16, 18, 21)")
        self.assertNotEqual(applied[1], "rgb(255, 0, 0)")

    def test_root_and_unknown_paths_answer_the_document(self):
        session = self.open()
        for path in ["/", "/index.html", "/no/such/file", "/assets/missing.js"]:
            with self.subTest(path=path):
                session.navigate("lumetra://localhost" + path)
                self.wait_for(session, "return document.readyState === 'complete'")
                self.assertEqual(session.run("return document.title;"), TITLE)
                self.assertTrue(session.run("return !!document.getElementById('root');"))

    def test_local_storage_survives_a_restart(self):
        session = self.open()
        session.run("localStorage.setItem('lumetra.window-test', 'kept across runs');")
        time.sleep(1.5)  # the storage process writes to disk shortly after the change
        session.close()
        self.sessions.remove(session)
        wait_until_program_gone(self.env)
        session = self.open()
        self.assertEqual(session.run("return localStorage.getItem('lumetra.window-test');"), "kept across runs")

    def test_an_edit_made_just_before_the_window_closes_is_there_after_a_restart(self):
        from xkeys import Keyboard, child_pids, close_window
        keyboard = Keyboard()
        # The window's close, and the signals a logout, Ctrl+C and a closed terminal send, end it alike.
        enders = [("the window's close", lambda pid: close_window(keyboard)),
                  ("SIGTERM", lambda pid: os.kill(pid, signal.SIGTERM)),
                  ("SIGINT", lambda pid: os.kill(pid, signal.SIGINT)),
                  ("SIGHUP", lambda pid: os.kill(pid, signal.SIGHUP))]
        for index, (how, end) in enumerate(enders):
            with self.subTest(ended_by=how):
                group = f"加演{index}"
                session = self.open()
                self.wait_for(session, "const add = document.querySelector('.add-group'); return !!add && !add.disabled;")
                pid = child_pids(self.driver.process.pid)[0]
                self.assertTrue(keyboard.locate(pid))
                session.click(session.find(".add-group"))
                self.wait_for(session, "return !!document.querySelector('.group-dialog input');")
                session.type(session.find(".group-dialog input"), group)
                session.click(session.find(".group-dialog button[type='submit']"))
                edited = time.monotonic()
                end(pid)
                self.assertLess(time.monotonic() - edited, 0.1)
                wait_until_program_gone(self.env)
                session.close()
                self.sessions.remove(session)
                session = self.open()
                self.wait_for(session, "return [...document.querySelectorAll('.group-row')]"
                                       f".some((row) => row.textContent.startsWith('{group}'));")
                session.close()
                self.sessions.remove(session)
                wait_until_program_gone(self.env)

    def test_a_page_that_does_not_answer_keeps_the_closed_window_open_a_second_at_most(self):
        from webdriver import program_gone
        from xkeys import Keyboard, child_pids, close_window
        session = self.open()
        keyboard = Keyboard()
        self.assertTrue(keyboard.locate(child_pids(self.driver.process.pid)[0]))
        session.run("setTimeout(() => { const end = Date.now() + 10000; while (Date.now() < end); }, 0);")
        time.sleep(0.2)
        closed = time.monotonic()
        close_window(keyboard)
        while not program_gone(self.env) and time.monotonic() - closed < 8:
            time.sleep(0.02)
        self.assertLess(time.monotonic() - closed, 3)
        session.close()
        self.sessions.remove(session)

    def test_the_window_opens_at_its_size_and_looks_right(self):
        session = self.open()
        self.assertEqual(session.run("return [window.innerWidth, window.innerHeight];"), [1480, 960])
        session.run_async("const done = arguments[0];"
                          "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")
        with open(SCREENSHOT, "wb") as out:
            out.write(base64.b64decode(session.screenshot()))

    def test_the_page_keeps_its_size_under_the_desktops_text_scale(self):
        """The web view would zoom the page by the text scale, leaving it less room than the window's minimum."""
        self.driver.stop()
        wait_until_program_gone(self.env)
        self.env["GDK_DPI_SCALE"] = "1.5"
        self.driver = Driver(self.env)
        session = self.open()
        size = "return [innerWidth, innerHeight, document.documentElement.scrollWidth, document.documentElement.scrollHeight];"
        self.assertEqual(session.run(size), [1480, 960, 1480, 960])
        session.resize(1080, 720)
        self.assertEqual(session.run(size), [1080, 720, 1080, 720])


class Painting(ProgramTest):
    """Without a GPU render node the page is painted on the CPU; a choice the user made stays."""

    def test_the_page_paints_on_the_cpu_without_a_render_node_unless_the_user_chose(self):
        has_render_node = os.path.isdir("/dev/dri") and any(n.startswith("renderD") for n in os.listdir("/dev/dri"))
        for chosen, expected in ((None, None if has_render_node else "1"), ("0", "0")):
            with self.subTest(chosen=chosen):
                self.driver.stop()
                # A program still ending holds the run lock of these folders; the next copy would end at once.
                wait_until_program_gone(self.env)
                self.env.pop("WEBKIT_SKIA_ENABLE_CPU_RENDERING", None)
                if chosen is not None:
                    self.env["WEBKIT_SKIA_ENABLE_CPU_RENDERING"] = chosen
                self.driver = Driver(self.env)
                session = self.open()
                try:
                    pid = web_process(self.driver.process.pid, self.root)
                    self.assertIsNotNone(pid, "no web process of this program")
                    environment = environment_of(pid)
                finally:
                    session.close()
                    self.sessions.remove(session)
                self.assertEqual(environment.get("WEBKIT_SKIA_ENABLE_CPU_RENDERING"), expected)


class RunLock(ProgramTest):
    def start_direct(self):
        return subprocess.Popen([PROGRAM], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def test_a_second_copy_ends_at_once_with_code_0_while_the_first_runs(self):
        session = self.open()
        started = time.monotonic()
        second = subprocess.run([PROGRAM], env=self.env, timeout=10, capture_output=True)
        self.assertEqual(second.returncode, 0)
        self.assertLess(time.monotonic() - started, 2.0)
        self.assertEqual(second.stdout + second.stderr, b"")
        self.assertEqual(session.invoke("plugin:event|unlisten", {"event": "x", "eventId": 1}), ("ok", None))

    def test_the_lock_of_a_killed_player_does_not_block_the_next(self):
        first = self.start_direct()
        time.sleep(1.5)
        self.assertIsNone(first.poll(), "the first player ended by itself")
        first.kill()
        first.wait()
        session = self.open()
        self.assertEqual(session.invoke("plugin:event|unlisten", {"event": "x", "eventId": 1}), ("ok", None))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--screenshot", required=True)
    options, rest = parser.parse_known_args()
    PROGRAM = os.path.abspath(options.program)
    SCREENSHOT = options.screenshot
    if not os.environ.get("DISPLAY"):
        print("no DISPLAY: the window suite needs the virtual display of scripts/test")
        sys.exit(77)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
