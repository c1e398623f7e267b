"""What the window suites share: waiting, commands through the page's bridge, and clicks that wait for
their element. Mixed into a unittest.TestCase whose `session` is a WebDriver session of the program."""

import os
import time


def private_folders(root, env):
    """Points the program's runtime, data, cache and config folders at new private folders under `root`."""
    for name, sub in (("XDG_RUNTIME_DIR", "runtime"), ("XDG_DATA_HOME", "data"), ("XDG_CACHE_HOME", "cache"),
                      ("XDG_CONFIG_HOME", "config")):
        path = os.path.join(root, sub)
        os.makedirs(path, mode=0o700, exist_ok=True)
        env[name] = path


class DrivenWindow:
    def wait_for(self, condition, timeout=10, what="condition"):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            value = condition()
            if value:
                return value
            time.sleep(0.02)
        self.fail(f"timed out waiting for {what}")

    def ok(self, command, args=None):
        kind, value = self.session.invoke(command, args)
        self.assertEqual(kind, "ok", f"{command}: {value}")
        return value

    def audio(self):
        return self.ok("workspace_status")["audio"]

    def click(self, css):
        """A WebDriver click on the element matching `css` once it is there, enabled and can take the pointer."""
        def clicked():
            element = self.session.run(
                "const e = document.querySelector(arguments[0]); return !!e && !e.disabled;", css) and \
                self.session.find(css)
            if not element:
                return False
            try:
                self.session.click(element)
                return True
            except RuntimeError as refused:
                if "not interactable" not in str(refused) and "click intercepted" not in str(refused):
                    raise
                return False
        self.wait_for(clicked, what=f"{css} clickable")
