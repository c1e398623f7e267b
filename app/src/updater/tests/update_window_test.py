"""A real update, from the banner to the health check, in a temporary HOME.

Version 1.3.7 is installed from its release package; a loopback HTTPS server with a test CA serves a
minisign-signed manifest for 1.3.8 and its package. The installed program, driven through its window, shows
the banner, downloads and verifies the package and installs it with a cue list open; the install script puts
1.3.8 in place, the new version confirms its health from its own page, and the show comes back from the
snapshot. A 1.3.8 that ends at start without confirming is rolled back and 1.3.7 runs again. An attack table
against the running program: every forged or broken manifest, package and connection is refused with its
text and nothing is staged.

The suite runs in a process namespace of its own, so the install script's search for a running player sees
only the players of this test.
"""

import argparse
import base64
import hashlib
import http.server
import json
import os
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest

OPTIONS = None
CHECK_UNAVAILABLE = "当前通道暂无适用于此客户端的更新（包含灰度范围）"
NO_CONNECTION = "无法连接更新服务，请检查网络后重试"
NOT_CONFIGURED = "更新服务尚未配置，请联系发行方"
FINISHED = {"healthy", "rolled-back", "needs-review", "cancelled", "rollback-pending"}
RETRIED = "；已重试 3 次，旧版未改变，可再次下载"


def run(*command, **kwargs):
    return subprocess.run(list(command), check=True, capture_output=True, **kwargs)


# Keys, certificates and the signed documents of a publisher, made with the openssl and minisign commands.

class Authority:
    """A certification authority of its own, and server certificates it signs."""

    def __init__(self, folder, name):
        self.folder = folder
        self.name = name
        self.ca = os.path.join(folder, f"{name}-ca.pem")
        self.key = os.path.join(folder, f"{name}-ca.key")
        run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", self.key, "-out", self.ca, "-days", "2", "-subj", f"/CN={name} test CA",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")

    def server_context(self, san):
        base = os.path.join(self.folder, f"{self.name}-{san.replace(':', '-')}")
        with open(base + ".ext", "w") as f:
            f.write(f"subjectAltName={san}\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
        run("openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", base + ".key", "-out", base + ".csr", "-subj", "/CN=updates")
        run("openssl", "x509", "-req", "-in", base + ".csr", "-CA", self.ca, "-CAkey", self.key, "-CAcreateserial",
            "-out", base + ".pem", "-days", "2", "-extfile", base + ".ext")
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(base + ".pem", base + ".key")
        return context


class SigningKey:
    """A minisign key pair; signatures are the base64 of the signature file, as manifests carry them."""

    def __init__(self, folder, name, existing=False):
        self.folder = folder
        self.secret = os.path.join(folder, f"{name}.key")
        self.public = os.path.join(folder, f"{name}.pub")
        if not existing:
            run("minisign", "-G", "-W", "-p", self.public, "-s", self.secret)
        self.count = 0

    def public_key(self):
        with open(self.public, "rb") as f:
            return base64.b64encode(f.read()).decode()

    def key_id(self):
        with open(self.public) as f:
            return base64.b64decode(f.read().splitlines()[1])[2:10]

    def signature_file(self, data):
        self.count += 1
        message = os.path.join(UpdateTest.folder, f"message-{id(self)}-{self.count}")
        with open(message, "wb") as f:
            f.write(data)
        run("minisign", "-S", "-s", self.secret, "-m", message, "-x", message + ".minisig", "-t", "lumetra release")
        with open(message + ".minisig") as f:
            return f.read()

    def signature(self, data):
        return base64.b64encode(self.signature_file(data).encode()).decode()


def with_key_id(signature_file, key_id):
    """The signature file with the key id inside its signature line replaced."""
    lines = signature_file.split("\n")
    raw = bytearray(base64.b64decode(lines[1]))
    raw[2:10] = key_id
    lines[1] = base64.b64encode(bytes(raw)).decode()
    return "\n".join(lines)


def encode(signature_file):
    return base64.b64encode(signature_file.encode()).decode()


# The loopback server: one listening socket whose certificate can be swapped, and routes the test sets.

class ReleaseServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, tls, port=0):
        super().__init__(("127.0.0.1", port), Request)
        self.tls = tls
        self.routes = {}
        self.requests = []
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self.serve_forever, daemon=True)
        self.thread.start()

    def handle_error(self, request, client_address):
        pass  # refused handshakes are what the certificate cases are about

    def get_request(self):
        connection, address = super().get_request()
        return self.tls.wrap_socket(connection, server_side=True, do_handshake_on_connect=False), address

    def url(self, path):
        port = self.server_address[1]
        return f"https://127.0.0.1{'' if port == 443 else f':{port}'}{path}"

    def stop(self):
        self.shutdown()
        self.server_close()


class Request(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with self.server.lock:
            self.server.requests.append((self.path, self.headers.get("Range")))
        route = self.server.routes.get(self.path)
        if route is None:
            self.answer(404, b"")
        else:
            route(self)
        self.close_connection = True

    def answer(self, status, body, headers=(), length=None, write=None):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body) if length is None else length))
        self.send_header("Connection", "close")
        self.end_headers()
        if write:
            write(self.wfile)
        else:
            self.wfile.write(body)


def paced(data, pause):
    """The bytes in pieces of 256 KiB with a pause after each, like a slow line."""
    def write(wfile):
        for at in range(0, len(data), 262144):
            wfile.write(data[at:at + 262144])
            wfile.flush()
            time.sleep(pause)
    return write


def serve(data, pause=0.0):
    """A file with byte ranges, as a real server sends it; `pause` slows it down."""
    def route(request):
        asked = request.headers.get("Range")
        first = 0
        headers = []
        status = 200
        if asked and asked.startswith("bytes=") and asked.endswith("-"):
            first = int(asked[len("bytes="):-1])
            status = 206
            headers = [("Content-Range", f"bytes {first}-{len(data) - 1}/{len(data)}")]
        if pause:
            request.answer(status, b"", headers, length=len(data) - first, write=paced(data[first:], pause))
        else:
            request.answer(status, data[first:], headers)
    return route


def truncated(data):
    """A package cut off half way: the server says the short file is all there is."""
    return lambda request: request.answer(200, data[: len(data) // 2])


def redirect(target):
    return lambda request: request.answer(302, b"", [("Location", target)])


# The program's world: a temporary HOME with its own data, cache and runtime folders.

class Home:
    def __init__(self, root, server, key, authority, linked_cache=False):
        self.root = root
        self.cache = os.path.join(root, "cache")
        self.data = os.path.join(root, "data")
        if linked_cache:  # $XDG_CACHE_HOME a link to a folder elsewhere, as some desktops set it up
            os.makedirs(os.path.join(root, "disk", "cache"), mode=0o700)
            os.symlink(os.path.join(root, "disk", "cache"), self.cache)
        self.install_dir = os.path.join(self.cache, "Programs", "lumetra")
        self.program = os.path.join(self.install_dir, "lumetra")
        self.updates = os.path.join(self.data, "com.lumetra.player", "updates")
        from webdriver import program_environment
        self.media = os.path.join(root, "tone.wav")
        self.env = program_environment(root, HOME=root, LUMETRA_TEST_UPDATE_ENDPOINT=server.url("/updates"),
                                       LUMETRA_TEST_UPDATE_PUBLIC_KEY=key.public_key(),
                                       LUMETRA_TEST_UPDATE_CA_FILE=authority.ca,
                                       LUMETRA_AUTOMATION_OPEN_FILE=self.media)
        run("sox", "-n", "-r", "48000", "-c", "2", self.media, "synth", "1", "sine", "440")

    def install(self, package):
        done = subprocess.run([package, "/S"], env=self.env, capture_output=True, text=True)
        assert done.returncode == 0, done.stderr

    def transactions(self):
        if not os.path.isdir(self.updates):
            return []
        return sorted(os.path.join(self.updates, n) for n in os.listdir(self.updates) if n.startswith("transaction-"))

    def result(self):
        found = self.transactions()
        try:
            with open(os.path.join(found[-1], "result.json"), encoding="utf-8-sig") as f:
                return json.load(f)
        except (IndexError, OSError, ValueError):
            return None

    def staged_packages(self):
        downloads = os.path.join(self.updates, "downloads")
        return [n for n in os.listdir(downloads) if n.endswith(".run")] if os.path.isdir(downloads) else []


def players():
    """The ids of the players running in this test's process namespace, with their arguments."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                arguments = f.read().split(b"\0")[:-1]
        except OSError:
            continue
        if stat[stat.rindex(")") + 2] != "Z" and arguments and os.path.basename(arguments[0]) == b"lumetra":
            found[int(entry)] = [a.decode() for a in arguments]
    return found


class UpdateTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        from webdriver import Driver
        cls.Driver = Driver
        cls.folder = tempfile.mkdtemp(prefix="lumetra-update-window-")
        cls.authority = Authority(cls.folder, "publisher")
        cls.other_authority = Authority(cls.folder, "stranger")
        cls.loopback = cls.authority.server_context("IP:127.0.0.1")
        cls.key = SigningKey(cls.folder, "release")
        cls.stranger_key = SigningKey(cls.folder, "stranger")
        cls.server = ReleaseServer(cls.loopback)
        cls.packages, cls.package_files = {}, {}
        for version, program in (("1.3.7", OPTIONS.program_137), ("1.3.8", OPTIONS.program_138)):
            cls.make_package(version, version, program)
        stub = os.path.join(cls.folder, "ends-at-start")
        with open(stub, "w") as f:
            f.write("#!/bin/sh\nexit 3\n")
        cls.make_package("1.3.8-broken", "1.3.8", stub)
        cls.sequence = 100

    @classmethod
    def make_package(cls, name, version, program):
        output = os.path.join(cls.folder, f"lumetra-{name}-linux-x86_64.run")
        run("/bin/sh", OPTIONS.make_package, "--program", program, "--decoder", OPTIONS.decoder, "--version",
            version, "--render-icon", OPTIONS.render_icon, "--output", output)
        with open(output, "rb") as f:
            cls.packages[name] = f.read()
        cls.package_files[name] = output

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def setUp(self):
        self.server.tls = self.loopback
        self.server.routes = {}
        self.server.requests.clear()
        self.home = Home(tempfile.mkdtemp(prefix="home-", dir=self.folder), self.server, self.key, self.authority,
                         linked_cache="linked_cache" in self._testMethodName)
        self.driver = self.Driver(self.home.env)
        self.session = None

    def tearDown(self):
        if self.session:
            self.session.close()
        self.driver.stop()
        for pid in players():
            os.kill(pid, signal.SIGKILL)

    # The publisher's side.

    def artifact(self, package, path="/packages/lumetra-1.3.8.run", pause=0.0, **changes):
        self.server.routes[path] = serve(package, pause)
        entry = {"url": self.server.url(path), "bytes": len(package), "sha256": hashlib.sha256(package).hexdigest(),
                 "signature": self.key.signature(package)}
        entry.update(changes)
        return entry

    def payload(self, version="1.3.8", channel="stable", platform=None, **changes):
        UpdateTest.sequence += 1
        manifest = {"schema": 1, "sequence": UpdateTest.sequence, "channel": channel, "version": version,
                    "publishedAt": "2026-12-19T04:00:00Z", "expiresAt": int(time.time()) + 86400,
                    "notes": "演出前的修复与改进\n第二行", "rollout": 10000, "minSupportedVersion": "1.0.0",
                    "minUpgradeFrom": "1.0.0", "platforms": {"linux-x86_64": platform or {}}}
        manifest.update(changes)
        return json.dumps(manifest, ensure_ascii=False, separators=(",", ":")).encode()

    def publish(self, payload, signature=None):
        body = json.dumps({"payload": payload.decode(), "signature": signature or self.key.signature(payload)})
        self.server.routes["/updates/stable.json"] = lambda request: request.answer(200, body.encode())

    def publish_release(self, package, pause=0.0):
        self.publish(self.payload(platform=self.artifact(package, pause=pause)))

    # The operator's side, through the window.

    def open_program(self):
        self.session = self.driver.session(self.home.program)
        self.wait_for(lambda: self.session.run("return document.readyState === 'complete' && !!window.__LUMETRA__"),
                      what="the page")
        self.wait_for(lambda: self.session.run("return !!document.querySelector('.topbar');"), what="the workbench")

    def wait_for(self, condition, timeout=20, what="condition"):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            value = condition()
            if value:
                return value
            time.sleep(0.05)
        text = self.session.run("return document.body.innerText;") if self.session else ""
        self.fail(f"timed out waiting for {what}; the page reads:\n{text}")

    def button(self, text):
        """The enabled button whose text is `text`, once there."""
        def found():
            elements = self.driver.request("POST", self.session.base + "/elements", {
                "using": "xpath", "value": f"//button[normalize-space(.)='{text}' and not(@disabled)]"})["value"]
            return elements[0] if elements else None
        return self.wait_for(found, what=f"the button {text}")

    def click(self, text):
        element = self.button(text)
        key = next(iter(element.values()))
        self.driver.request("POST", self.session.base + f"/element/{key}/click", {})

    def screenshot(self, name):
        """A picture of the window for the reader of the run, when the run asks for pictures."""
        if not OPTIONS.screenshots:
            return
        self.session.run_async("const done = arguments[0];"
                               "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")
        os.makedirs(OPTIONS.screenshots, exist_ok=True)
        with open(os.path.join(OPTIONS.screenshots, f"update-{name}.png"), "wb") as out:
            out.write(base64.b64decode(self.session.screenshot()))

    def page_text(self):
        return self.session.run("return document.body.innerText;")

    def status(self):
        kind, value = self.session.invoke("update_status")
        self.assertEqual(kind, "ok", value)
        return value

    def import_cues(self, count):
        for n in range(1, count + 1):
            self.wait_for(lambda: self.session.run(
                "const b = document.querySelector('.import-btn'); return !!b && !b.disabled;"), what="the import button")
            self.session.run("document.querySelector('.import-btn').click();")
            self.wait_for(lambda: self.session.run("return document.querySelectorAll('.cue-card').length;") == n,
                          what=f"card {n}")

    def open_update_panel(self):
        self.click("设置")
        # The settings page names its tabs; the panel is on the updates tab when the page has tabs.
        if self.session.run("return [...document.querySelectorAll('button')].some(b => b.textContent.trim() === '软件更新');"):
            self.click("软件更新")
        self.wait_for(lambda: self.session.run("return !!document.querySelector('.update-panel .update-options');"),
                      what="the update panel")

    def update_through_the_window(self, watch_progress=False, before_confirm=None):
        """From a fresh start to the confirmed install; returns the cue names of the show that was open."""
        self.open_program()
        self.import_cues(3)
        names = self.session.run("return [...document.querySelectorAll('.cue-card')].map(c => c.textContent);")
        self.open_update_panel()
        self.click("检查更新")
        self.wait_for(lambda: self.status()["phase"] == "available", what="the release offered")
        self.click("返回演出")
        banner = self.wait_for(lambda: self.session.run(
            "const b = document.querySelector('.update-banner'); return b && b.textContent;"), what="the banner")
        self.assertIn("发现新版本 v1.3.8 · 演出结束后可升级", banner)
        self.screenshot("banner")
        self.click("查看更新说明")
        self.assertIn("新版本 v1.3.8", self.wait_for(
            lambda: self.session.run("const r = document.querySelector('.update-release'); return r && r.innerText;"),
            what="the release notes"))
        self.click("后台下载更新")
        if watch_progress:
            progress = "const p = document.querySelector('progress[aria-label=\"更新下载进度\"]'); return p && [p.value, p.max];"
            first = self.wait_for(lambda: (lambda p: p if p and 0 < p[0] < p[1] else None)(self.session.run(progress)),
                                  what="the download under way")
            self.assertEqual(first[1], len(self.packages["1.3.8"]))
            self.assertRegex(self.page_text(), r"\d+\.\d\d / \d+\.\d\d MiB")
            self.screenshot("downloading")
            self.wait_for(lambda: (lambda p: p is None or p[0] > first[0])(self.session.run(progress)),
                          what="the progress moving on")
        self.wait_for(lambda: self.status()["phase"] == "ready", timeout=60, what="the verified package")
        self.assertIn("下载已通过签名和 SHA-256 校验", self.page_text())
        self.click("安装更新…")
        self.wait_for(lambda: self.session.run("return !!document.querySelector('.update-confirm');"),
                      what="the confirmation")
        self.screenshot("confirmation")
        if before_confirm:
            before_confirm()
        try:
            self.click("确认保存、安装并重启")
        except (RuntimeError, OSError):
            pass  # the program may end before the driver has answered the click
        return names

    def wait_for_result(self, states, timeout=150):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            result = self.home.result()
            if result and result["state"] in states:
                return result
            time.sleep(0.2)
        self.fail(f"no result among {states}: {self.home.result()}")

    def restart_driven(self):
        """Ends the player the install script left running and drives a new start of the installed program."""
        running = self.wait_for(players, what="the installed player running")
        for pid in running:
            os.kill(pid, signal.SIGTERM)
        self.wait_for(lambda: not players(), what="the player's end")
        # The driver still counts the session of the program that ended for the install: a new driver.
        self.driver.stop()
        self.driver = self.Driver(self.home.env)
        self.session = None
        self.open_program()
        return running

    # The suites.

    def test_1_an_update_installs_and_the_new_version_confirms_its_health_and_brings_the_show_back(self):
        self.home.install(self.package_files["1.3.7"])
        self.publish_release(self.packages["1.3.8"], pause=0.05)
        names = self.update_through_the_window(watch_progress=True)
        self.session = None  # the program ends: the driver's session goes with it

        result = self.wait_for_result({"healthy", "rolled-back", "needs-review", "cancelled", "rollback-pending"})
        self.assertEqual((result["state"], result["message"]),
                         ("healthy", "Upgrade completed; previous app retained for rollback"))
        transaction = self.home.transactions()[-1]
        with open(os.path.join(transaction, "health.ok")) as f:
            self.assertEqual(f.read(), "1.3.8")
        with open(os.path.join(transaction, "recovery.lumetra")) as f:
            snapshot = json.load(f)
        self.assertEqual(len(snapshot["cues"]), 3)
        with open(self.home.program, "rb") as f, open(OPTIONS.program_138, "rb") as new:
            self.assertEqual(f.read(), new.read(), "the installed program is 1.3.8")

        running = self.restart_driven()
        self.assertTrue(any("--vqk-update-health" in arguments for arguments in running.values()),
                        "the script started the new version with its health token")
        status = self.status()
        self.assertEqual(status["current"], "1.3.8")
        self.assertEqual(status["lastResult"]["state"], "healthy")
        self.wait_for(lambda: self.session.run("return document.querySelectorAll('.cue-card').length;") == 3,
                      what="the show's cues")
        self.assertEqual(self.session.run("return [...document.querySelectorAll('.cue-card')].map(c => c.textContent);"),
                         names)
        self.screenshot("after-update")

    def test_2_a_new_version_that_ends_at_start_is_rolled_back_and_the_old_one_runs_again(self):
        self.home.install(self.package_files["1.3.7"])
        self.publish_release(self.packages["1.3.8-broken"])
        self.update_through_the_window()
        self.session = None

        result = self.wait_for_result({"healthy", "rolled-back", "needs-review", "cancelled", "rollback-pending"})
        self.assertEqual((result["state"], result["message"]),
                         ("rolled-back", "New player exited without health acknowledgement"))
        with open(self.home.program, "rb") as f, open(OPTIONS.program_137, "rb") as old:
            self.assertEqual(f.read(), old.read(), "1.3.7 is back in the install folder")
        running = self.restart_driven()
        self.assertTrue(all(arguments[1:] == [] for arguments in running.values()),
                        "the restored version was started without arguments")
        status = self.status()
        self.assertEqual(status["current"], "1.3.7")
        self.assertEqual(status["lastResult"]["state"], "rolled-back")
        self.open_update_panel()
        self.assertIn("上次安装 v1.3.8：rolled-back · New player exited without health acknowledgement",
                      self.page_text())
        self.screenshot("rolled-back")

    def test_3_forged_or_broken_releases_are_refused_by_the_running_program_and_nothing_is_staged(self):
        self.home.install(self.package_files["1.3.7"])
        self.open_program()
        show = json.dumps({"version": 1, "groups": [], "cues": []})
        package = self.packages["1.3.8"]
        good = self.artifact(package)

        def signed_by_stranger_as_ours(payload):
            return encode(with_key_id(self.stranger_key.signature_file(payload), self.key.key_id()))

        def with_altered_comment(payload):
            lines = self.key.signature_file(payload).split("\n")
            lines[2] = "trusted comment: lumetra release, altered"
            return encode("\n".join(lines))

        def with_other_key_id(payload):
            return encode(with_key_id(self.key.signature_file(payload), b"\x01" * 8))

        def check_refused(what, stage, phase, message):
            with self.subTest(what):
                floor = self.status()["preferences"]["highest"]
                stage()
                kind, status = self.session.invoke("update_check")
                self.assertEqual(kind, "ok", status)
                self.assertEqual((status["phase"], status["message"]), (phase, message))
                self.assertIsNone(status["release"])
                if phase == "error":
                    self.assertEqual(status["preferences"]["highest"], floor, "a refused manifest raises no floor")
                self.assertEqual(self.session.invoke("update_install", {"snapshot": show, "confirmed": True}),
                                 ("error", "请先检查更新"))
                self.server.tls = self.loopback

        # The manifest and the connection it comes over.
        altered = self.payload(platform=good)
        check_refused("signed with another key under our key id",
                      lambda: self.publish(altered, signed_by_stranger_as_ours(altered)), "error", "更新签名验证失败")
        check_refused("signed with another key id", lambda: self.publish(altered, with_other_key_id(altered)),
                      "error", "只接受预哈希签名")
        check_refused("trusted comment altered", lambda: self.publish(altered, with_altered_comment(altered)),
                      "error", "更新签名验证失败")
        signature = self.key.signature(altered)
        check_refused("body altered after signing",
                      lambda: self.publish(altered.replace("第二行".encode(), "第三行".encode()), signature),
                      "error", "更新签名验证失败")
        check_refused("the running version", lambda: self.publish(self.payload("1.3.7", platform=good)),
                      "current", CHECK_UNAVAILABLE)
        check_refused("an older version", lambda: self.publish(self.payload("1.3.6", platform=good)),
                      "current", CHECK_UNAVAILABLE)
        check_refused("another channel's manifest", lambda: self.publish(self.payload(channel="beta", platform=good)),
                      "error", "版本清单已过期、降序或不兼容")
        check_refused("redirected to plain http",
                      lambda: self.server.routes.update({"/updates/stable.json": redirect(
                          self.server.url("/updates/stable.json").replace("https:", "http:"))}),
                      "error", "版本清单格式无效")
        plain = self.artifact(package, url=self.server.url("/packages/lumetra-1.3.8.run").replace("https:", "http:"))
        check_refused("a package address over plain http", lambda: self.publish(self.payload(platform=plain)),
                      "error", "更新地址必须使用 HTTPS（测试仅允许数字回环地址 HTTP）")
        check_refused("a certificate from another CA",
                      lambda: setattr(self.server, "tls", self.other_authority.server_context("IP:127.0.0.1")),
                      "error", NO_CONNECTION)
        check_refused("a certificate for another host",
                      lambda: setattr(self.server, "tls", self.authority.server_context("DNS:updates.example")),
                      "error", NO_CONNECTION)

        # The package, once a good manifest offers it.
        downloads = os.path.join(self.home.updates, "downloads")

        def download_refused(what, platform, route, message):
            with self.subTest(what):
                shutil.rmtree(downloads, ignore_errors=True)
                self.publish(self.payload(platform=platform))
                if route:
                    self.server.routes[route[0]] = route[1]
                kind, status = self.session.invoke("update_check")
                self.assertEqual((kind, status["phase"]), ("ok", "available"), status)
                kind, status = self.session.invoke("update_download")
                self.assertEqual(kind, "ok", status)
                self.assertEqual((status["phase"], status["message"]), ("error", message))
                self.assertEqual(self.home.staged_packages(), [])
                self.assertEqual(self.session.invoke("update_install", {"snapshot": show, "confirmed": True}),
                                 ("error", "请先下载并校验更新包"))

        path = "/packages/lumetra-1.3.8.run"
        download_refused("package digest differs", self.artifact(package, sha256="0" * 64), None,
                         "更新文件 SHA-256 校验失败" + RETRIED)
        download_refused("package larger than signed", self.artifact(package, bytes=len(package) - 1), None,
                         "更新文件超过签名大小" + RETRIED)
        download_refused("package signed by another key", self.artifact(package, signature=self.stranger_key.signature(package)),
                         None, "只接受预哈希签名" + RETRIED)
        download_refused("truncated package", self.artifact(package), (path, truncated(package)),
                         "更新文件不完整" + RETRIED)
        download_refused("package redirected", self.artifact(package), (path, redirect(self.server.url("/elsewhere"))),
                         "下载服务返回 HTTP 302" + RETRIED)

        with self.subTest("a resumed download whose first part was altered"):
            shutil.rmtree(downloads, ignore_errors=True)
            self.publish(self.payload(platform=self.artifact(package)))
            kind, status = self.session.invoke("update_check")
            self.assertEqual(status["phase"], "available")
            os.makedirs(downloads)
            kept = len(package) // 3
            with open(os.path.join(downloads, hashlib.sha256(package).hexdigest() + ".part"), "wb") as f:
                f.write(b"\0" * kept)
            self.server.requests.clear()
            kind, status = self.session.invoke("update_download")
            self.assertEqual((kind, status["phase"]), ("ok", "ready"), status)
            self.assertEqual([r for r in self.server.requests if r[0] == path],
                             [(path, f"bytes={kept}-"), (path, None)],
                             "the resumed file failed its check and was fetched whole again")
            staged = self.home.staged_packages()
            self.assertEqual(len(staged), 1)
            with open(os.path.join(downloads, staged[0]), "rb") as f:
                self.assertEqual(f.read(), package, "none of the altered bytes were kept")

    def test_4_with_a_linked_cache_folder_an_update_installs_and_the_new_version_confirms_its_health(self):
        self.assertTrue(os.path.islink(self.home.cache))
        self.home.install(self.package_files["1.3.7"])
        self.publish_release(self.packages["1.3.8"])
        self.update_through_the_window()
        self.session = None
        result = self.wait_for_result(FINISHED)
        self.assertEqual((result["state"], result["message"]),
                         ("healthy", "Upgrade completed; previous app retained for rollback"))
        with open(self.home.program, "rb") as f, open(OPTIONS.program_138, "rb") as new:
            self.assertEqual(f.read(), new.read(), "the installed program is 1.3.8")

    def test_5_hang_ups_sent_to_the_programs_process_group_do_not_stop_the_install(self):
        # The driver in a session of its own: the program's group is then not this test's, nor ctest's.
        self.driver.stop()
        self.driver = self.Driver(self.home.env, new_session=True)
        self.home.install(self.package_files["1.3.7"])
        self.publish_release(self.packages["1.3.8"])
        groups, program = set(), {}

        def note_groups():
            program.update(players())
            groups.update(os.getpgid(pid) for pid in program)
        self.update_through_the_window(before_confirm=note_groups)
        self.session = None
        groups -= {0, 1, os.getpgrp()}
        self.assertTrue(groups, "the program's process group")
        # A hang-up before the hand-off ends the program and no update begins: the hang-ups start once the
        # program has handed off to the install script and ended.
        self.wait_for(lambda: self.home.transactions() and not set(program) & set(players()), timeout=60,
                      what="the hand-off and the program's end")

        # As a terminal does on a hang-up, again and again: through the backup, the installer and the health wait.
        previous = signal.signal(signal.SIGHUP, signal.SIG_IGN)
        try:
            deadline = time.monotonic() + 150
            while time.monotonic() < deadline and (self.home.result() or {}).get("state") not in FINISHED:
                for group in groups:
                    try:
                        os.killpg(group, signal.SIGHUP)
                    except ProcessLookupError:
                        pass
                time.sleep(0.05)
        finally:
            signal.signal(signal.SIGHUP, previous)
        result = self.wait_for_result(FINISHED, timeout=5)
        self.assertEqual(result["state"], "healthy", result)
        with open(self.home.program, "rb") as f, open(OPTIONS.program_138, "rb") as new:
            self.assertEqual(f.read(), new.read(), "the installed program is 1.3.8")

    def test_6_a_release_package_without_update_settings_says_updates_are_not_configured(self):
        if not OPTIONS.release_unconfigured:
            self.skipTest("the release fixture builds need minisign and openssl at configure time")
        self.make_package("release-unconfigured", "1.3.7", OPTIONS.release_unconfigured)
        self.home.install(self.package_files["release-unconfigured"])
        self.open_program()
        status = self.status()
        self.assertEqual((status["configured"], status["testSource"], status["message"]),
                         (False, False, NOT_CONFIGURED))
        self.open_update_panel()
        self.assertIn(NOT_CONFIGURED, self.page_text())
        self.assertTrue(self.session.run(
            "return [...document.querySelectorAll('.update-panel button')]"
            ".find(b => b.textContent.trim() === '检查更新').disabled;"), "no check can be asked for")
        kind, status = self.session.invoke("update_check")
        self.assertEqual((kind, status["phase"]), ("ok", "idle"))
        self.screenshot("not-configured")

    def test_7_a_release_package_built_with_the_publishers_settings_finds_and_fetches_its_release(self):
        if not OPTIONS.release_configured:
            self.skipTest("the release fixture builds need minisign and openssl at configure time")
        if os.environ.get("LUMETRA_UPDATE_TEST_NAMESPACE") != "net":
            self.skipTest("serving the fixture's https://127.0.0.1/updates needs a network namespace of its own")
        fixture = OPTIONS.release_fixture
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(os.path.join(fixture, "server.pem"), os.path.join(fixture, "server.key"))
        publisher = ReleaseServer(tls, 443)
        key = SigningKey(fixture, "release", existing=True)
        try:
            self.make_package("release-configured", "1.3.7", OPTIONS.release_configured)
            self.home.install(self.package_files["release-configured"])
            package = self.packages["1.3.8"]
            publisher.routes["/packages/lumetra-1.3.8.run"] = serve(package)
            payload = self.payload(platform={"url": publisher.url("/packages/lumetra-1.3.8.run"), "bytes": len(package),
                                             "sha256": hashlib.sha256(package).hexdigest(),
                                             "signature": key.signature(package)})
            body = json.dumps({"payload": payload.decode(), "signature": key.signature(payload)}).encode()
            publisher.routes["/updates/stable.json"] = lambda request: request.answer(200, body)
            self.open_program()
            self.assertEqual((self.status()["configured"], self.status()["testSource"]), (True, False))
            kind, status = self.session.invoke("update_check")
            self.assertEqual((kind, status["phase"], status["release"]["version"]), ("ok", "available", "1.3.8"), status)
            kind, status = self.session.invoke("update_download")
            self.assertEqual((kind, status["phase"]), ("ok", "ready"), status)
            self.assertEqual([path for path, _ in publisher.requests],
                             ["/updates/stable.json", "/packages/lumetra-1.3.8.run"])
        finally:
            publisher.stop()


def reap_until(child):
    """The namespace's first process: reaps every orphan that ends until the test process itself ends."""
    while True:
        pid, status = os.wait()
        if pid == child:
            return os.waitstatus_to_exitcode(status)


def in_own_process_namespace():
    """Runs this file again in a new process namespace, when it may make one, and in a network namespace of
    its own when it may (its loopback is the test's alone, so a release fixture can be served on port 443).
    Its first process only reaps: players and install scripts orphaned in the namespace become its children,
    not the test's."""
    if os.environ.get("LUMETRA_UPDATE_TEST_NAMESPACE") in ("1", "net"):
        if os.getpid() != 1:
            return None
        if os.environ["LUMETRA_UPDATE_TEST_NAMESPACE"] == "net":
            subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        child = os.fork()
        return None if child == 0 else reap_until(child)
    if not shutil.which("unshare"):
        return None
    for kind, extra in (("net", ["--net"]), ("1", [])):
        if kind == "net" and not shutil.which("ip"):
            continue
        command = ["unshare", "--pid", "--fork", "--mount-proc", *extra]
        if subprocess.run([*command, "true"], capture_output=True).returncode == 0:
            env = dict(os.environ, LUMETRA_UPDATE_TEST_NAMESPACE=kind)
            return subprocess.run([*command, sys.executable, *sys.argv], env=env).returncode
    return None


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for name in ("program-137", "program-138", "decoder", "make-package", "render-icon", "webdriver-module"):
        parser.add_argument(f"--{name}", required=True)
    parser.add_argument("--screenshots", help="folder for pictures of the window at each step")
    parser.add_argument("--release-unconfigured", help="a release build without update settings")
    parser.add_argument("--release-configured", help="a release build with the fixture publisher's settings")
    parser.add_argument("--release-fixture", help="the fixture publisher's folder: its certificates and keys")
    OPTIONS, rest = parser.parse_known_args()
    if not os.environ.get("DISPLAY"):
        print("needs the virtual display of scripts/test")
        sys.exit(77)
    code = in_own_process_namespace()
    if code is not None:
        sys.exit(code)
    if os.environ.get("LUMETRA_UPDATE_TEST_NAMESPACE") not in ("1", "net"):
        print("runs without a process namespace of its own: another player on this machine fails the install")
    sys.path.insert(0, OPTIONS.webdriver_module)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
