"""The real program at its defaults (no LUMETRA_AUDIO_API, no buffer size in the settings) under the
virtual display on a private PulseAudio server of the test's own: a file brought in through the page's
import button and played by its card and GO is recorded from the null sink's monitor; killing the server
faults the output, Play is refused and the status stops saying playing within a second."""

import os
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time
import unittest

from window_rig import DrivenWindow, main

RATE = 48000
SECONDS = 2


def make_ramp_wav(path):
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    f"aevalsrc=0.1+0.4*t|0.1+0.4*t:s={RATE}:d={SECONDS}", "-c:a", "pcm_f32le", path], check=True)


def read_wav_left(path):
    """The left channel of the 32-bit float stereo WAV `path` (ffmpeg's header: data chunk found by name)."""
    with open(path, "rb") as wav:
        data = wav.read()
    at = data.index(b"data") + 8
    count = (len(data) - at) // 4
    samples = struct.unpack(f"<{count}f", data[at:at + count * 4])
    return list(samples[0::2])


def float32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


class PrivatePulse:
    """A PulseAudio server in a private 0700 runtime folder with the null sink "out" (48 kHz, float stereo)."""

    def __init__(self, root):
        self.runtime = os.path.join(root, "pulse-runtime")
        os.makedirs(self.runtime, mode=0o700)
        self.address = f"unix:{self.runtime}/pulse/native"
        env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime)
        # A server that finds a session bus claims a name there and quits when another server holds it.
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        env.pop("DISPLAY", None)
        self.log = open(os.path.join(root, "pulseaudio.log"), "wb")
        self.process = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no",
             "-L", f"module-null-sink sink_name=out rate={RATE} format=float32le channels=2 norewinds=1",
             "-L", "module-always-sink", "-L", "module-native-protocol-unix"], env=env, stdout=self.log, stderr=self.log)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                with socket.socket(socket.AF_UNIX) as probe:
                    probe.connect(f"{self.runtime}/pulse/native")
                return
            except OSError:
                time.sleep(0.02)
        self.close()
        raise RuntimeError("the PulseAudio server did not start")

    def kill(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGKILL)
            self.process.wait()

    def close(self):
        self.kill()
        self.log.close()


class MonitorRecorder:
    """parec on the monitor of "out", raw 32-bit float stereo into a file."""

    def __init__(self, pulse, path):
        self.path = path
        self.output = open(path, "wb")
        self.process = subprocess.Popen(
            ["parec", f"--server={pulse.address}", "-d", "out.monitor", "--raw", "--format=float32le",
             f"--rate={RATE}", "--channels=2", "--latency-msec=10"], stdout=self.output, stderr=subprocess.DEVNULL)

    def frames(self):
        return os.path.getsize(self.path) // 8

    def wait_until_flowing(self, timeout=5):
        """An idle null sink renders in blocks of up to two seconds; the recorder's low latency makes it
        render in short ones once it has woken."""
        deadline = time.monotonic() + timeout
        last, steps = self.frames(), 0
        while time.monotonic() < deadline and steps < 5:
            time.sleep(0.02)
            now = self.frames()
            steps = steps + 1 if now > last else 0
            last = now
        return steps >= 5

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=5)
        self.output.close()
        with open(self.path, "rb") as recording:
            data = recording.read()
        count = len(data) // 4
        samples = struct.unpack(f"<{count}f", data[:count * 4])
        return list(samples[0::2])


class PulseDefaults(DrivenWindow, unittest.TestCase):
    def setUp(self):
        from webdriver import Driver
        self.root = tempfile.mkdtemp(prefix="lumetra-pulse-window-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.pulse = PrivatePulse(self.root)
        self.addCleanup(self.pulse.close)
        from webdriver import program_environment
        env = program_environment(self.root)
        env.pop("LUMETRA_AUDIO_API", None)
        # A desktop at its defaults: no JACK server either (the run's belongs to the JACK window suites).
        env.pop("JACK_DEFAULT_SERVER", None)
        env["PULSE_SERVER"] = self.pulse.address
        self.picked = os.path.join(self.root, "picked.wav")
        env["LUMETRA_AUTOMATION_OPEN_FILE"] = self.picked
        self.recorder = MonitorRecorder(self.pulse, os.path.join(self.root, "monitor.raw"))
        self.addCleanup(lambda: self.recorder.process.poll() is not None or self.recorder.stop())
        self.assertTrue(self.recorder.wait_until_flowing(), "the monitor recording does not flow")
        self.driver = Driver(env)
        self.session = self.driver.session(self.program)
        self.wait_for_page()

    def tearDown(self):
        self.session.close()
        self.driver.stop()

    def test_import_and_go_play_the_clip_through_the_default_device_and_a_dead_server_faults_it(self):
        make_ramp_wav(self.picked)
        clip = read_wav_left(self.picked)
        # The page opens the output at start-up, on the default host and device, with no buffer size set.
        opened = self.wait_for(lambda: (lambda a: a if a and a["device"] else None)(self.audio()), what="the output open")
        self.assertEqual((opened["outputRate"], opened["outputChannels"], opened["bufferFrames"]), (RATE, 2, None))
        self.assertFalse(opened["fault"])

        self.click(".import-btn")
        self.wait_for(lambda: self.session.find(".cue-card .cue-select"), what="the imported card")
        self.click(".cue-card .cue-select")
        self.click(".go-btn")
        self.wait_for(lambda: (lambda a: a["playing"] and a["frame"] > 0)(self.audio()), what="the cue playing")
        self.wait_for(lambda: not self.audio()["playing"], timeout=SECONDS + 5, what="the clip ending")
        # Half a second more of recording: the sink has played past everything that was queued.
        ended_at = self.recorder.frames()
        self.wait_for(lambda: self.recorder.frames() >= ended_at + RATE // 2, what="the recording past the end")
        recorded = self.recorder.stop()

        # Playback gain 0.75 of the settings' defaults, one float multiply per sample: away from the
        # fades the monitor must hold every sample of the file exactly so. Exact silence the sink
        # played while the stream was late (a loaded machine) is left out: it delays, it drops nothing.
        sounding = [s for s in recorded if s != 0.0]
        self.assertTrue(sounding, "the monitor recording is silent")
        self.assertAlmostEqual(len(sounding), len(clip), delta=RATE // 100, msg="the whole clip and nothing else")
        expected = [float32(float32(s) * float32(0.75)) for s in clip]
        first = next((i for i, s in enumerate(sounding) if s == expected[RATE // 2]), None)
        self.assertIsNotNone(first, "the clip's middle is not in the recording")
        first -= RATE // 2
        middle = range(RATE // 2, len(clip) - RATE // 2)
        mismatched = [k for k in middle if first + k >= len(sounding) or sounding[first + k] != expected[k]]
        self.assertEqual(mismatched[:5], [], f"{len(mismatched)} of {len(middle)} frames differ")

        # The sound server dies: within a second the output is faulted and not playing, Play is refused.
        self.click(".go-btn")
        self.wait_for(lambda: self.audio()["playing"], what="playing again")
        self.pulse.kill()
        killed = time.monotonic()
        self.wait_for(lambda: (lambda a: a["fault"] and not a["playing"])(self.audio()), timeout=1,
                      what="the fault within a second")
        self.assertLess(time.monotonic() - killed, 1.0)
        self.assertEqual(self.session.invoke("transport", {"action": "play"}),
                         ("error", "音频设备发生故障，请重新打开输出"))
        frame = self.audio()["frame"]
        time.sleep(0.5)
        self.assertEqual(self.audio()["frame"], frame, "a dead server must not run the clip ahead")


def pulse_missing():
    required = os.environ.get("LUMETRA_REQUIRE_PULSE") == "1"
    if not os.environ.get("DISPLAY") or (not shutil.which("pulseaudio") and not required):
        return "needs the virtual display and pulseaudio"
    return None


if __name__ == "__main__":
    main(globals(), pulse_missing)
