"""The real program under the virtual display, driven through WebKitWebDriver and the page's bridge: saves of
the settings (apply_settings, save_view) and of a show (write_show) run back to back in the page while the
program is killed with SIGKILL at random moments, round after round. After every kill each file and each
backup holds one complete content that was sent, never a part; once the program has started again and saved,
no temporary file is left in either folder. A show saved just before the window is closed is on the disk when
the program has ended. A table of awkward paths goes through every path-taking command in the same program."""

import argparse
import json
import os
import random
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest

PROGRAM = None
ROUNDS = 300
LANES = 6
TEMP_NAME = re.compile(r"^\..+\.lumetra-[0-9]+-[0-9]+\.tmp$")
SIZES = ["small", "medium", "large", "list"]
# Shows big enough that a kill often lands inside a write.
SHOW_PADDING = 1_500_000


def show_text(name, padding=SHOW_PADDING):
    """The show sent under `name`; the same name always gives the same bytes."""
    return json.dumps({"version": 1, "name": name, "groups": ["主节目 / MAIN"], "cues": [],
                       "padding": name * (padding // len(name))}, ensure_ascii=False, separators=(",", ":"))


# One save of the show as the page's save button sends it, not waited for.
SAVE_ONCE = r"""
const [showPath, name, padding] = arguments;
window.__LUMETRA__.invoke("write_show", {path: showPath, data: JSON.stringify({
  version: 1, name, groups: ["主节目 / MAIN"], cues: [], padding: name.repeat(Math.floor(padding / name.length))})});
"""


# The page keeps saving until the program dies: a show and the card view each time, and every fourth time the
# whole settings document (which also restarts the output), each under a name made of the round and a
# counter, so the test can rebuild every content that was sent.
SAVE_LOOP = r"""
const [round, showPath, base, padding, sizes, done] = arguments;
const invoke = (command, args) => window.__LUMETRA__.invoke(command, args);
const show = (name) => JSON.stringify({version: 1, name, groups: ["主节目 / MAIN"], cues: [],
                                        padding: name.repeat(Math.floor(padding / name.length))});
window.__saveLoopErrors = [];
(async () => {
  for (let k = 0; ; k++) {
    const name = `r${round}-${k}`;
    const settings = structuredClone(base);
    settings.ui.projectName = name;
    settings.ui.cardSize = sizes[k % sizes.length];
    const saves = [["write_show", {path: showPath, data: show(name)}],
                   ["save_view", {size: sizes[(k + 1) % sizes.length]}]];
    if (k % 4 === 3) saves.push(["apply_settings", {settings}]);
    for (const [command, args] of saves) {
      try { await invoke(command, args); } catch (error) { window.__saveLoopErrors.push(`${command}: ${error}`); }
    }
    if (k === 0) done(window.__saveLoopErrors);
  }
})();
"""


def wait_until_ended(pid, timeout=10):
    """Until the killed process `pid` is a zombie or gone: its files and its run lock are released then."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with open(f"/proc/{pid}/stat") as status_file:
                if status_file.read().rsplit(")", 1)[1].split()[0] == "Z":
                    return
        except OSError:
            return  # already reaped by the driver
        time.sleep(0.01)


def in_private_shm():
    """Runs the suite again with a /dev/shm of its own, unless it already has one; the exit code of that run.
    Without a sequencer device the program lists MIDI ports through JACK, and libjack opens the machine's JACK
    metadata database (/dev/shm/jack_db-<uid>) in every client, even one that finds no server. The killed
    programs would leave its locks held for the run's JACK server and every suite after this one; with a /dev/shm
    of their own, where no server runs, they are as on a machine without JACK."""
    from window_rig import private_shm_command
    if os.environ.get("LUMETRA_SAVE_KILL_PRIVATE_SHM") == "1":
        return None
    command = private_shm_command("lumetra-save-kill-shm")
    if command is None:
        print("needs a /dev/shm of its own (unshare --mount and a tmpfs mount, as scripts/test has as root)")
        return 1
    env = dict(os.environ, LUMETRA_SAVE_KILL_PRIVATE_SHM="1")
    return subprocess.run([*command, sys.executable, *sys.argv], env=env).returncode


def program_pids(driver_pid):
    """Process ids of the program started by the driver (its direct child running our binary); one that has
    ended, whose executable can no longer be read, is not among them."""
    from webdriver import children

    def runs_program(pid):
        try:
            return os.readlink(f"/proc/{pid}/exe") == PROGRAM
        except OSError:
            return False
    return [pid for pid in children(driver_pid) if runs_program(pid)]


class Lane:
    """One program with its own folders and driver, killed and started again round after round."""

    def __init__(self, number):
        from webdriver import Driver, program_environment
        self.number = number
        self.root = tempfile.mkdtemp(prefix=f"lumetra-save-kill-{number}-")
        # The output the user gets by default. Not JACK: a client killed inside libjack can leave a lock of
        # JACK's shared metadata database held, and the server then hangs in the next client's close.
        env = program_environment(self.root)
        self.env = env
        self.data = os.path.join(self.root, "data", "com.lumetra.player")
        self.shows = os.path.join(self.root, "shows")
        os.makedirs(self.shows)
        self.show = os.path.join(self.shows, "巡演.lumetra")
        self.driver = Driver(env)
        self.session = None
        self.random = random.Random(1000 + number)
        self.base = None
        self.names = {"我的现场演出"}
        self.kills_inside_writes = 0
        self.leftovers_seen = 0
        self.failure = None

    def start(self):
        for attempt in range(2):
            try:
                self.session = self.driver.session(PROGRAM)
                deadline = time.monotonic() + 20
                while not self.session.run("return document.readyState === 'complete' && !!window.__LUMETRA__"):
                    if time.monotonic() > deadline:
                        raise AssertionError(f"lane {self.number}: the page did not come up")
                    time.sleep(0.02)
                return
            except (OSError, RuntimeError):
                # A start that the driver gave up on, or whose page then answered no script for the driver's
                # 30 s while the program itself served (a loaded machine): end what it left, try once more.
                if attempt == 1:
                    raise
                for pid in program_pids(self.driver.process.pid):
                    os.kill(pid, signal.SIGKILL)
                    wait_until_ended(pid)
                if self.session:
                    self.session.close()
                    self.session = None

    def invoke_ok(self, command, args=None):
        kind, value = self.session.invoke(command, args)
        if kind != "ok":
            raise AssertionError(f"lane {self.number}: {command}: {value}")
        return value

    def program_pid(self):
        pids = program_pids(self.driver.process.pid)
        if len(pids) != 1:
            raise AssertionError(f"lane {self.number}: program processes {pids}")
        return pids[0]

    def kill(self):
        pid = self.program_pid()
        os.kill(pid, signal.SIGKILL)
        wait_until_ended(pid)
        self.session.close()
        self.session = None

    def temporary_files(self, except_pid=None):
        """Temporary files in both folders, leaving out those of process `except_pid`."""
        own = f".lumetra-{except_pid}-"
        return [name for folder in (self.data, self.shows) if os.path.isdir(folder)
                for name in os.listdir(folder) if TEMP_NAME.match(name) and own not in name]

    def check_settings_file(self, path, round_number):
        with open(path, encoding="utf-8") as file:
            text = file.read()
        try:
            document = json.loads(text)
        except ValueError:
            raise AssertionError(f"lane {self.number} round {round_number}: {path} is cut ({len(text)} bytes)")
        name = document["ui"]["projectName"]
        expected = json.loads(json.dumps(self.base))
        expected["ui"]["projectName"] = name
        expected["ui"]["cardSize"] = document["ui"]["cardSize"]
        if document != expected or document["ui"]["cardSize"] not in SIZES:
            raise AssertionError(f"lane {self.number} round {round_number}: {path} holds a document never sent")
        if name != "我的现场演出" and not re.fullmatch(r"r[0-9]+-([0-9]+|start)", name):
            raise AssertionError(f"lane {self.number} round {round_number}: {path} names {name!r}")

    def check_show_file(self, path, round_number):
        with open(path, encoding="utf-8") as file:
            text = file.read()
        try:
            name = json.loads(text)["name"]
        except (ValueError, KeyError):
            raise AssertionError(f"lane {self.number} round {round_number}: {path} is cut ({len(text)} bytes)")
        if text != show_text(name):
            raise AssertionError(f"lane {self.number} round {round_number}: {path} is not the show sent as {name}")

    def check_files(self, round_number):
        settings = os.path.join(self.data, "settings-v2.json")
        self.check_settings_file(settings, round_number)
        backup = os.path.join(self.data, "settings-v2.backup.json")
        if os.path.exists(backup):
            self.check_settings_file(backup, round_number)
        self.check_show_file(self.show, round_number)
        show_backup = os.path.join(self.shows, "巡演.backup.json")
        if os.path.exists(show_backup):
            self.check_show_file(show_backup, round_number)
        corrupt = [name for name in os.listdir(self.data) if "corrupt" in name]
        if corrupt:
            raise AssertionError(f"lane {self.number} round {round_number}: corrupt copies {corrupt}")

    def start_saving(self, round_number):
        """Starts the page's save loop; returns once its first show and settings saves have been made."""
        warning = self.invoke_ok("workspace_status")["startupWarning"]
        if warning:
            raise AssertionError(f"lane {self.number} round {round_number}: started with {warning!r}")
        errors = self.session.run_async(SAVE_LOOP, round_number, self.show, self.base, SHOW_PADDING, SIZES)
        if errors:
            raise AssertionError(f"lane {self.number} round {round_number}: {errors}")

    def run(self, rounds):
        try:
            self.start()
            self.base = self.invoke_ok("load_settings")
            for round_number in range(rounds):
                if round_number > 0:
                    self.start()
                self.start_saving(round_number)
                # Both folders have been written since the start: only the running program's own files remain.
                left = self.temporary_files(except_pid=self.program_pid())
                if left:
                    raise AssertionError(f"lane {self.number} round {round_number}: left after saving: {left}")
                time.sleep(self.random.uniform(0.0, 0.25))
                self.kill()
                self.check_files(round_number)
                if self.temporary_files():
                    self.leftovers_seen += 1
        except BaseException as failure:  # reported by the test on the main thread
            self.failure = failure

    def stop(self):
        if self.session:
            self.session.close()
        self.driver.stop()
        shutil.rmtree(self.root, ignore_errors=True)


class SavesUnderKills(unittest.TestCase):
    def test_files_and_backups_stay_whole_and_no_temporary_file_outlives_the_next_save(self):
        lanes = [Lane(number) for number in range(LANES)]
        try:
            threads = [threading.Thread(target=lane.run, args=(ROUNDS // LANES,)) for lane in lanes]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            for lane in lanes:
                if lane.failure:
                    raise lane.failure
            # The kills landed inside saves: some rounds left temporary files that the next start removed.
            leftovers = sum(lane.leftovers_seen for lane in lanes)
            print(f"{ROUNDS // LANES * LANES} rounds, {leftovers} left temporary files behind", file=sys.stderr)
            self.assertGreater(leftovers, 0)
        finally:
            for lane in lanes:
                lane.stop()


class ClosingWhileSaving(unittest.TestCase):
    """The window closed as a window manager closes it, or the program sent SIGTERM or SIGHUP, right after a save
    was asked for: the program ends only once the save has been written, so the file holds the new show, its
    backup the old one, and no temporary file is left."""

    PADDING = 3_500_000  # close to the largest show, so the close lands inside the write

    def test_a_save_asked_for_just_before_the_close_is_written_whole(self):
        from xkeys import Keyboard, close_window
        lane = Lane(98)
        keyboard = Keyboard()
        try:
            # The window's close, then the signals of a logout and of a closed terminal, which end it alike.
            enders = [lambda pid: close_window(keyboard), lambda pid: os.kill(pid, signal.SIGTERM),
                      lambda pid: os.kill(pid, signal.SIGHUP)]
            for round_number, end in enumerate(enders):
                old, new = f"old-{round_number}", f"new-{round_number}"
                with open(lane.show, "w", encoding="utf-8") as file:
                    file.write(show_text(old, self.PADDING))
                lane.start()
                pid = lane.program_pid()
                deadline = time.monotonic() + 20
                while not keyboard.locate(pid):
                    self.assertLess(time.monotonic(), deadline, "the window did not show")
                    time.sleep(0.05)
                lane.session.run(SAVE_ONCE, lane.show, new, self.PADDING)
                end(pid)
                wait_until_ended(pid, timeout=20)
                lane.session.close()
                lane.session = None
                self.assertEqual(program_pids(lane.driver.process.pid), [], "the program stayed after the close")
                with open(lane.show, encoding="utf-8") as file:
                    saved = file.read()
                self.assertEqual(json.loads(saved)["name"], new, f"round {round_number}: the save was lost")
                self.assertEqual(saved, show_text(new, self.PADDING))
                with open(os.path.join(lane.shows, "巡演.backup.json"), encoding="utf-8") as file:
                    self.assertEqual(file.read(), show_text(old, self.PADDING))
                self.assertEqual(lane.temporary_files(), [], f"round {round_number}")
        finally:
            lane.stop()


class AwkwardPaths(unittest.TestCase):
    """One program: awkward paths through every path-taking command, and a FIFO in the settings file's place."""

    def setUp(self):
        self.lane = Lane(99)

    def tearDown(self):
        self.lane.stop()

    def invoke(self, command, args):
        started = time.monotonic()
        answer = self.lane.session.invoke(command, args)
        self.assertLess(time.monotonic() - started, 10, f"{command} hung")
        return answer

    def test_every_path_taking_command_answers_a_clear_text_and_writes_nothing(self):
        folder = os.path.join(self.lane.root, "paths")
        os.makedirs(folder)
        existing = os.path.join(folder, "existing.lumetra")
        with open(existing, "w") as file:
            file.write(show_text("existing"))
        # Each awkward entry also under a video's name, for the extraction.
        for extension in (".wav", ".mp4"):
            os.makedirs(os.path.join(folder, "folder" + extension))
            os.mkfifo(os.path.join(folder, "fifo" + extension))
            os.symlink("/dev/zero", os.path.join(folder, "device" + extension))
            os.symlink(os.path.join(folder, "gone.wav"), os.path.join(folder, "dangling" + extension))
        # An export needs a loaded source; the path is its target.
        tone = os.path.join(self.lane.root, "tone.wav")
        subprocess.run(["sox", "-n", "-r", "48000", "-c", "2", "-b", "16", tone, "synth", "0.1", "sine", "440", "gain", "-3"], check=True)
        too_long_path = folder
        while len(too_long_path) <= 4096:
            too_long_path += "/" + "d" * 200
        nul = "路径中含有空字符（NUL），无法打开该文件"
        not_regular = "只能导入普通文件：该路径是文件夹、设备或管道"
        import_not_regular = f"原读取失败：{not_regular}；{not_regular}"
        not_a_show = "已有文件不是 VQK LUMETRA 工程，请另存新文件"
        too_long = "File name too long (os error 36)"
        missing = "No such file or directory (os error 2)"

        def show_not_regular(name):
            return "演出文件不是普通文件（文件夹、设备或管道）：" + os.path.join(folder, name)

        exists = "导出必须使用新文件，不能覆盖原音频：File exists (os error 17)"
        export_too_long = "导出必须使用新文件，不能覆盖原音频：" + too_long
        extract_not_regular = "无法提取视频音轨：" + not_regular
        dangling = os.path.join(folder, "dangling.wav")
        #        case                   path                                     read_show, write_show, import_audio,
        #                                                                        expansion warning, export_audio, extract_video_audio
        cases = [("NUL",                existing + "\0-other.lumetra",           nul, nul, nul, nul, nul, nul),
                 ("folder",             os.path.join(folder, "folder.wav"),      show_not_regular("folder.wav"), not_a_show,
                  import_not_regular, None, exists, "请选择本地视频文件"),
                 ("FIFO",               os.path.join(folder, "fifo.wav"),        show_not_regular("fifo.wav"), not_a_show,
                  import_not_regular, not_regular, exists, extract_not_regular),
                 ("device",             os.path.join(folder, "device.wav"),      show_not_regular("device.wav"), not_a_show,
                  import_not_regular, None, exists, extract_not_regular),
                 ("dangling link",      dangling,                                missing,
                  f"保存位置是指向不存在文件的链接：{dangling}，请另存新文件", missing, None, exists, missing),
                 ("name over the limit", os.path.join(folder, "n" * 300 + ".wav"), too_long, too_long, too_long, too_long,
                  export_too_long, too_long),
                 ("path over the limit", too_long_path + "/x.wav",                too_long, too_long, too_long, too_long,
                  export_too_long, too_long)]
        self.lane.start()
        status, source = self.invoke("import_audio", {"path": tone})
        self.assertEqual(status, "ok", source)
        part = {"id": source["id"], "region": {"start": 0, "end": 100, "fadeIn": 0, "fadeOut": 0}}
        before = sorted(os.listdir(folder))
        for case, path, read, write, imported, warning, exported, extracted in cases:
            with self.subTest(case=case):
                self.assertEqual(self.invoke("read_show", {"path": path}), ("error", read))
                self.assertEqual(self.invoke("write_show", {"path": path, "data": show_text("new")}), ("error", write))
                self.assertEqual(self.invoke("import_audio", {"path": path}), ("error", imported))
                expanded = {"files": [], "warnings": [] if warning is None else [f"{path}：{warning}"]}
                self.assertEqual(self.invoke("expand_audio_paths", {"paths": [path]}), ("ok", expanded))
                self.assertEqual(self.invoke("export_audio", {"path": path, "parts": [part], "applyFades": False}),
                                 ("error", exported))
                video = path[:path.rfind(".")] + ".mp4"
                self.assertEqual(self.invoke("extract_video_audio", {"path": video}), ("error", extracted))
                self.assertEqual(sorted(os.listdir(folder)), before)
        with open(existing) as file:
            self.assertEqual(file.read(), show_text("existing"))

    def test_a_fifo_at_the_settings_path_blocks_neither_start_up_nor_a_save(self):
        os.makedirs(self.lane.data)
        settings = os.path.join(self.lane.data, "settings-v2.json")
        os.mkfifo(settings)
        self.lane.start()
        reason = "设置文件不是普通文件（文件夹、设备或管道）：" + settings
        kind, status = self.invoke("workspace_status", {})
        self.assertEqual(kind, "ok")
        self.assertIn("设置文件读取失败，原文件已保留：" + reason, status["startupWarning"])
        self.assertEqual(self.invoke("save_view", {"size": "list"}), ("error", reason))
        # The web view keeps its storage in a folder of its own here.
        self.assertEqual(sorted(set(os.listdir(self.lane.data)) - {"webview"}), ["settings-v2.json"])
        self.assertTrue(stat.S_ISFIFO(os.stat(settings).st_mode))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--webdriver-module", required=True)
    parser.add_argument("--rounds", type=int, default=ROUNDS)
    parser.add_argument("--lanes", type=int, default=LANES)
    options, rest = parser.parse_known_args()
    PROGRAM = os.path.realpath(options.program)
    ROUNDS = options.rounds
    LANES = options.lanes
    sys.path.insert(0, options.webdriver_module)
    if not os.environ.get("DISPLAY") or not os.environ.get("PULSE_SERVER"):
        print("needs the virtual display and the PulseAudio server of scripts/test")
        sys.exit(77)
    code = in_private_shm()
    if code is not None:
        sys.exit(code)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
