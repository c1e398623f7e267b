"""The real program under the virtual display on the run's JACK server, driven through WebKitWebDriver and the
page's bridge: a generated WAV imported, launched with a region, followed through workspace_status, driven by
transport, and the sound between IN and OUT recorded by jack_rec; and a file brought in through the page's own
open dialog and import loop, played by clicking its card and GO."""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import wave

from driven_window import DrivenWindow, private_folders

PROGRAM = None
RATE = 48000


def ramp_at(frame):
    return 0.1 + 0.4 * frame / RATE


def make_ramp_wav(path):
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "aevalsrc=0.1+0.4*t|0.1+0.4*t:s=48000:d=2", "-c:a", "pcm_f32le", path], check=True)


def read_left_channel(path):
    with wave.open(path, "rb") as recording:
        assert recording.getsampwidth() == 2, "jack_rec writes 16-bit here"
        channels = recording.getnchannels()
        frames = recording.readframes(recording.getnframes())
    samples = [int.from_bytes(frames[i:i + 2], "little", signed=True) / 32768.0
               for i in range(0, len(frames), 2 * channels)]
    return samples


class MainRoad(DrivenWindow, unittest.TestCase):
    def setUp(self):
        from webdriver import Driver
        self.root = tempfile.mkdtemp(prefix="lumetra-main-road-")
        env = dict(os.environ)
        private_folders(self.root, env)
        env["LUMETRA_AUDIO_API"] = "jack"
        # What the page's open dialog answers in the driven window.
        self.picked = os.path.join(self.root, "picked.wav")
        env["LUMETRA_AUTOMATION_OPEN_FILE"] = self.picked
        self.env = env
        self.ports_before = self.program_ports()
        self.driver = Driver(env)
        self.session = self.driver.session(PROGRAM)
        self.wait_for(lambda: self.session.run("return document.readyState === 'complete' && !!window.__LUMETRA__"))

    def tearDown(self):
        self.session.close()
        self.driver.stop()
        shutil.rmtree(self.root, ignore_errors=True)

    def program_ports(self):
        """Output ports named like the program's: JACK renames a client whose name is taken ("lumetra-01")."""
        ports = subprocess.run(["jack_lsp"], env=self.env, capture_output=True, text=True).stdout.splitlines()
        return {port for port in ports if re.fullmatch(r"lumetra(-[0-9]+)?:outport 0", port)}

    def output_port(self):
        """This test's program's first output port: a client of that name that was on the server before the
        program started (an earlier program's, still going) is not it."""
        found = self.wait_for(lambda: (lambda new: new if len(new) == 1 else None)(
            self.program_ports() - self.ports_before), timeout=5, what="one output client of this program")
        return next(iter(found))

    def open_system_output(self):
        # RtAudio takes a JACK connection that timed out on a loaded machine for a server without devices.
        for attempt in range(4):
            kind, status = self.session.invoke("open_output")
            if kind == "ok" or status != "输出设备不存在或名称不唯一：system":
                break
            time.sleep(0.1)
        self.assertEqual(kind, "ok", status)
        self.assertEqual(status["device"], "system")

    def play_and_record(self, source, start, end):
        recording = os.path.join(self.root, "recorded.wav")
        if os.path.exists(recording):
            os.remove(recording)
        recorder = subprocess.Popen(["jack_rec", "-f", recording, "-d", "2", "-b", "16", self.output_port()],
                                    env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        time.sleep(0.4)
        region = {"start": start, "end": end, "fadeIn": 0, "fadeOut": 0}
        self.assertIsNone(self.ok("launch_cue", {"id": source, "cue": 5, "region": region,
                                                 "looped": False, "play": True, "frame": None}))
        first = self.wait_for(lambda: (lambda a: a if a["playing"] and a["frame"] > start else None)(self.audio()),
                              what="the cue playing")
        self.assertEqual(first["cueId"], 5)
        self.wait_for(lambda: (lambda a: a["frame"] > first["frame"] or not a["playing"])(self.audio()),
                      what="the frame advancing")
        self.wait_for(lambda: not self.audio()["playing"], what="the clip ending at OUT")
        _, errors = recorder.communicate(timeout=10)
        try:
            return read_left_channel(recording)
        except (wave.Error, EOFError, OSError) as failure:
            print(f"jack_rec left no usable recording ({failure}): {errors.decode(errors='replace')}", file=sys.stderr)
            return []

    def test_an_imported_region_plays_from_in_to_out_and_transport_drives_it(self):
        wav = os.path.join(self.root, "ramp.wav")
        make_ramp_wav(wav)
        imported = self.ok("import_audio", {"path": wav})
        self.assertEqual((imported["name"], imported["sampleRate"], imported["frames"]), ("ramp", 48000, 96000))
        self.assertEqual(self.ok("import_audio", {"path": wav}), imported, "answered from the memo")
        self.open_system_output()

        # A cycle the server ran late drops or repeats a block; such a recording is made again.
        for attempt in range(4):
            samples = self.play_and_record(imported["id"], 24000, 48000)
            start = next((i for i, s in enumerate(samples) if s != 0.0), len(samples))
            end = next((i for i in range(start, len(samples)) if samples[i] == 0.0), len(samples))
            if end - start == 24000:
                break
        self.assertEqual(end - start, 24000, "the sound lasts from IN to OUT")
        for k in range(0, end - start, 1999):
            self.assertAlmostEqual(samples[start + k], ramp_at(24000 + k) * 0.75, delta=2e-4, msg=f"frame {k}")

        # Transport on a longer clip: pause holds the frame, seek moves it, gain and a fade reach the engine.
        self.ok("launch_cue", {"id": imported["id"], "cue": 6, "region": {"start": 0, "end": 96000, "fadeIn": 0,
                                                                          "fadeOut": 0},
                               "looped": False, "play": True})
        self.wait_for(lambda: (lambda a: a["cueId"] == 6 and a["playing"] and a["frame"] > 4800)(self.audio()),
                      what="the second clip playing")
        self.ok("transport", {"action": "pause"})
        self.wait_for(lambda: not self.audio()["playing"], what="the pause")
        held = self.audio()["frame"]
        time.sleep(0.2)
        self.assertEqual(self.audio()["frame"], held)
        self.ok("transport", {"action": "seek", "frame": 60000})
        self.wait_for(lambda: self.audio()["frame"] == 60000, what="the seek")
        self.ok("transport", {"action": "gain", "value": 0.5})
        self.ok("transport", {"action": "play"})
        peak = self.wait_for(lambda: (lambda a: a["peak"] if a["playing"] and a["frame"] > 61000 else None)(
            self.audio()), what="playing again")
        self.assertAlmostEqual(peak, 0.5 * ramp_at(self.audio()["frame"]), delta=0.01)
        self.assertEqual(self.session.invoke("transport", {"action": "gain", "value": 1.5}),
                         ("error", "Gain outside 0..1"))
        self.ok("transport", {"action": "fade", "value": 0.2})
        faded_from = time.monotonic()
        self.wait_for(lambda: not self.audio()["playing"], timeout=3, what="the fade's end")
        self.assertLess(time.monotonic() - faded_from, 1.5)

    def test_a_file_picked_in_the_page_becomes_a_card_and_go_plays_it(self):
        make_ramp_wav(self.picked)
        self.open_system_output()
        self.click(".import-btn")
        try:
            self.wait_for(lambda: self.session.find(".cue-card .cue-select"), what="the imported card")
        except AssertionError:
            print(self.session.run("return document.body.innerText;"), file=sys.stderr)
            raise
        self.assertIn("picked", self.session.run("return document.querySelector('.cue-card').textContent;"))
        self.click(".cue-card .cue-select")

        recording = os.path.join(self.root, "go.wav")
        recorder = subprocess.Popen(["jack_rec", "-f", recording, "-d", "1.5", "-b", "16", self.output_port()],
                                    env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        time.sleep(0.4)
        self.click(".go-btn")
        playing = self.wait_for(lambda: (lambda a: a if a["playing"] and a["frame"] > 0 else None)(self.audio()),
                                what="workspace_status showing the cue playing")
        self.assertIsNotNone(playing["cueId"])
        _, errors = recorder.communicate(timeout=10)
        samples = read_left_channel(recording)
        self.assertGreater(max((abs(s) for s in samples), default=0.0), 0.05,
                           f"the recording is silent: {errors.decode(errors='replace')}")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--webdriver-module", required=True)
    options, rest = parser.parse_known_args()
    PROGRAM = os.path.abspath(options.program)
    sys.path.insert(0, options.webdriver_module)
    if not os.environ.get("DISPLAY") or not os.environ.get("JACK_DEFAULT_SERVER"):
        print("needs the virtual display and the JACK server of scripts/test")
        sys.exit(77)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
