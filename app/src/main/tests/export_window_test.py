"""Videos, route test tones and the export queue in the real program under the virtual display on the run's JACK
server, driven through its window: picked videos become cards that play, the tone button's cards play their
frequencies, a queue exported from the edit page is exactly the joined regions, and a program killed during an
export leaves no file behind."""

import cmath
import json
import math
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import wave

from window_rig import DrivenWindow, disturbed, finish_recorder, main, start_recorder

RATE = 48000


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-v", "error", "-y", *args], check=True)


def make_video(path, frequency, audio_codec):
    ffmpeg("-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=8", "-f", "lavfi", "-i",
           f"sine=frequency={frequency}:sample_rate=48000:duration=8", "-ac", "2", "-c:v", "mpeg4",
           "-c:a", audio_codec, "-shortest", path)


def make_wav(path, frequency, seconds):
    """A stereo sine: 24-bit WAV, or FLAC for a path ending ".flac"."""
    codec = ["-c:a", "flac", "-sample_fmt", "s32"] if path.endswith(".flac") else ["-c:a", "pcm_s24le"]
    ffmpeg("-f", "lavfi", "-i", f"sine=frequency={frequency}:sample_rate=48000:duration={seconds}", "-ac", "2",
           *codec, path)


def fft(values):
    """Iterative radix-2 transform of a list whose length is a power of two."""
    n = len(values)
    out = list(values)
    j = 0
    for i in range(1, n):
        bit = n >> 1
        while j & bit:
            j ^= bit
            bit >>= 1
        j |= bit
        if i < j:
            out[i], out[j] = out[j], out[i]
    size = 2
    while size <= n:
        step = cmath.exp(-2j * math.pi / size)
        half = size // 2
        twiddles = [step ** k for k in range(half)]
        for start in range(0, n, size):
            for k in range(half):
                a = out[start + k]
                b = out[start + k + half] * twiddles[k]
                out[start + k] = a + b
                out[start + k + half] = a - b
        size *= 2
    return out


def peak_frequency(samples, n=65536):
    """The strongest frequency of 65536 samples after the sound starts: Hann window, parabolic refinement."""
    onset = next((i for i, s in enumerate(samples) if abs(s) > 0.01), None)
    assert onset is not None, "the recording is silent"
    piece = samples[onset + 2400:onset + 2400 + n]
    assert len(piece) == n, f"the recording holds only {len(piece)} samples after the onset"
    windowed = [s * (0.5 - 0.5 * math.cos(2 * math.pi * i / (n - 1))) for i, s in enumerate(piece)]
    magnitudes = [abs(c) for c in fft(windowed)[:n // 2]]
    k = max(range(1, n // 2 - 1), key=lambda i: magnitudes[i])
    a, b, c = (math.log(magnitudes[i] + 1e-12) for i in (k - 1, k, k + 1))
    shift = 0.5 * (a - c) / (a - 2 * b + c)
    return (k + shift) * RATE / n


def probe(path):
    shown = subprocess.run(["ffprobe", "-v", "error", "-show_entries",
                            "stream=codec_name,sample_rate,channels,bits_per_sample,duration_ts", "-of", "json", path],
                           check=True, capture_output=True, text=True).stdout
    return json.loads(shown)["streams"][0]


class ExportWindow(DrivenWindow, unittest.TestCase):
    killed = False
    own_client = None

    def setUp(self):
        from webdriver import Driver, program_environment
        self.root = tempfile.mkdtemp(prefix="lumetra-export-window-")
        self.env = program_environment(self.root, LUMETRA_AUDIO_API="jack", **self.dialog_answers())
        # A program of an earlier test can still be leaving the server, and JACK hands its name to the next one:
        # this test's client is only told apart once those are gone.
        left_by = time.monotonic() + 30
        while self.program_clients() and time.monotonic() < left_by:
            time.sleep(0.1)
        self.clients_before = self.program_clients()
        self.driver = Driver(self.env)
        self.session = self.driver.session(self.program)
        self.wait_for_page()

    def tearDown(self):
        try:
            self.session.close()
            self.driver.stop()
        except Exception:
            if not self.killed:
                raise  # only a program killed on purpose may leave its session behind
        # The program ends a few seconds after its session and only then leaves the JACK server; the next suite
        # on the server looks for one client, so this one waits (not as a check of this test).
        left_by = time.monotonic() + 30
        while self.own_client and self.own_client in self.program_clients() and time.monotonic() < left_by:
            time.sleep(0.1)
        shutil.rmtree(self.root, ignore_errors=True)

    def jack_ports(self):
        return subprocess.run(["jack_lsp"], env=self.env, capture_output=True, text=True).stdout.splitlines()

    def program_clients(self):
        return {port.split(":")[0] for port in self.jack_ports() if re.fullmatch(r"lumetra(-[0-9]+)?:outport 0", port)}

    def output_port(self):
        """The program's first output port: JACK renames the client when the name is taken ("lumetra-01"). The
        client of a program that ended before this one started may still be listed; it is not this one's."""
        def single():
            found = self.program_clients() - self.clients_before
            if len(found) != 1:
                return None
            self.own_client = next(iter(found))
            return f"{self.own_client}:outport 0"
        try:
            return self.wait_for(single, timeout=20, what="one program client on the JACK server")
        except AssertionError:
            print(f"JACK ports: {self.jack_ports()}; listed before the program started: {self.clients_before}",
                  file=sys.stderr)
            raise

    def record(self, name, seconds, during):
        """What the program's first port plays for `seconds` while `during()` runs; `self.overruns` is how many
        overruns the server reported meanwhile."""
        recorder = start_recorder(self.env, os.path.join(self.root, name), seconds, self.output_port())
        during()
        samples, self.overruns = finish_recorder(recorder, os.path.join(self.root, name))
        return samples

    def dialog_answers(self):
        self.media = os.path.join(self.root, "media")
        os.makedirs(self.media)
        self.picks = self.media_to_pick()
        self.saved = os.path.join(self.root, "out", "show mix.wav")
        os.makedirs(os.path.dirname(self.saved))
        return {"LUMETRA_AUTOMATION_OPEN_FILE": "\n".join(self.picks), "LUMETRA_AUTOMATION_SAVE_FILE": self.saved}

    def media_to_pick(self):
        name = self._testMethodName
        if "video" in name:
            return [os.path.join(self.media, "band.mp4"), os.path.join(self.media, "choir.mkv")]
        if "killed" in name:
            # A plain WAV is exported straight from its bytes, which can end before the kill lands; a FLAC
            # source is decoded first and keeps the export running for a while.
            return [os.path.join(self.media, "a.flac"), os.path.join(self.media, "b.wav")]
        return [os.path.join(self.media, "a.wav"), os.path.join(self.media, "b.wav")]

    def click_nth(self, css, index):
        """Clicks the index-th element matching `css` (a mark of this test's own names it for the driver)."""
        from webdriver import try_click

        def clicked():
            mark = f"driven-{index}-{time.monotonic_ns()}"
            return self.session.run(
                "const e = document.querySelectorAll(arguments[0])[arguments[1]];"
                "if (!e || e.disabled) return false; e.setAttribute('data-driven', arguments[2]); return true;",
                css, index, mark) and try_click(self.session, f'[data-driven="{mark}"]')
        self.wait_for(clicked, what=f"{css} #{index} clicked")

    def cards(self):
        return self.session.run("return [...document.querySelectorAll('.cue-card')].map(c => c.textContent);")

    def import_picked(self, count):
        # The start-up takes over the stored show once the output is open; an import before would be replaced.
        self.wait_for(lambda: "就绪待机" in self.page_text(), timeout=20, what="the workbench ready")
        self.click(".import-btn")
        return self.wait_for(lambda: (lambda c: c if len(c) == count else None)(self.cards()), timeout=30,
                             what=f"{count} cards")

    def play_card(self, index, seconds=3.5):
        """Clicks the card and GO and records what the program plays."""
        self.click_nth(".cue-card .cue-select", index)

        def go():
            self.click(".go-btn")
            self.wait_for(lambda: (lambda a: a["playing"] and a["frame"] > 0)(self.audio()), what="the card playing")
        return self.record(f"card-{index}.wav", seconds, go)

    def stop_playing(self):
        self.ok("transport", {"action": "stop"})
        self.wait_for(lambda: not self.audio()["playing"], what="the stop")

    def test_picked_videos_become_cards_that_play_and_extraction_waits_for_the_stop(self):
        make_video(self.picks[0], 330, "aac")
        make_video(self.picks[1], 523, "flac")
        self.open_system_output()
        cards = self.import_picked(2)
        self.assertTrue(all("提取音频" in card for card in cards), cards)
        extracted = os.path.join(self.env["XDG_DATA_HOME"], "com.lumetra.player", "提取的音频")
        self.assertEqual(sorted(os.listdir(extracted)), ["band - 提取音频.wav", "choir - 提取音频.wav"])

        for index, frequency in enumerate((330, 523)):
            samples = self.play_card(index)
            self.assertGreater(max((abs(s) for s in samples), default=0.0), 0.05, f"card {index} is silent")
            self.assertAlmostEqual(peak_frequency(samples, 32768), frequency, delta=2)
            if index == 0:
                self.assertEqual(self.session.invoke("extract_video_audio", {"path": self.picks[1]}),
                                 ("error", "请先停止播放，再提取视频音轨"))
                self.assertEqual(len(os.listdir(extracted)), 2, "nothing written while a clip plays")
            self.stop_playing()
        self.assertEqual(self.ok("extract_video_audio", {"path": self.picks[1]})["name"], "choir - 提取音频 (2)")

    def test_the_route_tone_button_adds_three_cards_that_play_their_frequencies(self):
        self.open_system_output()
        self.click(".empty-state .text-btn")
        cards = self.wait_for(lambda: (lambda c: c if len(c) == 3 else None)(self.cards()), what="three tone cards")
        for card, name in zip(cards, ("通路测试 1 · 440 Hz", "通路测试 2 · 554 Hz", "通路测试 3 · 659 Hz")):
            self.assertIn(name, card)
        for index, frequency in enumerate((440.0, 554.37, 659.25)):
            # An overloaded server can keep a block the program played from the recording, which moves the
            # peak by more than the delta; such a recording is made again.
            for attempt in range(6):
                found = peak_frequency(self.play_card(index))
                self.stop_playing()
                if abs(found - frequency) <= 1.0 or not disturbed(self.overruns):
                    break
            self.assertAlmostEqual(found, frequency, delta=1.0, msg=f"card {index}")

    def queue_cards(self, order):
        self.click(".workspace-tabs button:nth-child(2)")
        for index in order:
            self.click_nth(".cue-card .cue-select", index)
            self.click_nth(".edit-actions button", 1)
        self.wait_for(lambda: self.session.run("return document.querySelectorAll('.edit-queue li').length;") ==
                      len(order), what="the queue entries")

    def test_a_queue_of_two_sources_exports_exactly_the_joined_regions(self):
        make_wav(self.picks[0], 440, 0.5)
        make_wav(self.picks[1], 660, 0.3)
        self.import_picked(2)
        self.queue_cards([0, 1, 0])
        self.click_nth(".edit-actions button", 3)
        notice = self.wait_for(lambda: (lambda t: t if "已导出" in t else None)(self.page_text()), timeout=20,
                               what="the export notice")
        self.assertIn("已导出 3 个片段 · 48000 Hz / 2 CH / PCM24 · 62,400 采样帧 · 保留源采样精度 → " + self.saved,
                      notice)

        stream = probe(self.saved)
        self.assertEqual((stream["codec_name"], stream["sample_rate"], stream["channels"], stream["bits_per_sample"]),
                         ("pcm_s24le", "48000", 2, 24))
        self.assertEqual(int(stream["duration_ts"]), 24000 + 14400 + 24000)
        sox_frames = subprocess.run(["soxi", "-s", self.saved], check=True, capture_output=True, text=True).stdout
        self.assertEqual(int(sox_frames), 62400)
        exported = subprocess.run(["sox", self.saved, "-t", "raw", "-"], check=True, capture_output=True).stdout
        joined = subprocess.run(["sox", self.picks[0], self.picks[1], self.picks[0], "-t", "raw", "-"], check=True,
                                capture_output=True).stdout
        self.assertEqual(exported, joined, "every sample as in the sources")

    def program_pid(self):
        """The program this test started: its executable, with this test's own data folder in its environment."""
        from webdriver import environment_of
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                if os.path.realpath(f"/proc/{entry}/exe") != os.path.realpath(self.program):
                    continue
            except OSError:
                continue
            if environment_of(entry).get("XDG_DATA_HOME") == self.env["XDG_DATA_HOME"]:
                return int(entry)
        self.fail("the program's process was not found")

    def export_in_progress(self, pid, folder):
        """The size of the file the program is writing in `folder`, or 0 while it writes none."""
        try:
            for fd in os.listdir(f"/proc/{pid}/fd"):
                target = os.readlink(f"/proc/{pid}/fd/{fd}")
                if target.startswith(folder + "/"):
                    return os.stat(f"/proc/{pid}/fd/{fd}").st_size
        except OSError:
            pass
        return 0

    def test_a_program_killed_during_an_export_leaves_no_file(self):
        make_wav(self.picks[0], 440, 240)
        make_wav(self.picks[1], 660, 1)
        self.open_system_output()
        self.import_picked(2)
        self.queue_cards([0, 0, 0, 0])
        pid = self.program_pid()
        port = self.output_port()
        folder = os.path.dirname(self.saved)
        self.click_nth(".edit-actions button", 3)
        self.wait_for(lambda: self.export_in_progress(pid, folder) > 4 << 20, timeout=30, what="the export writing")
        os.kill(pid, signal.SIGKILL)
        self.killed = True
        self.wait_for(lambda: not os.path.exists(f"/proc/{pid}/fd"), what="the program gone")
        self.assertEqual(os.listdir(folder), [], "no final file and no temporary file")
        # The server drops the dead program's client in its own time; later tests look for one client only.
        self.wait_for(lambda: port not in self.jack_ports(), timeout=20, what="the killed client leaving JACK")


if __name__ == "__main__":
    main(globals())
