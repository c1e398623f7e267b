"""The real program under the virtual display on the run's JACK server, driven through WebKitWebDriver and the
page's bridge: a generated WAV imported, launched with a region, followed through workspace_status, driven by
transport, and the sound between IN and OUT recorded from its JACK port; and a file brought in through the page's own
open dialog and import loop, played by clicking its card and GO."""

import os
import subprocess
import time

from window_rig import RATE, WindowRig, main


def ramp_at(frame):
    return 0.1 + 0.4 * frame / RATE


def make_ramp_wav(path):
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "aevalsrc=0.1+0.4*t|0.1+0.4*t:s=48000:d=2", "-c:a", "pcm_f32le", path], check=True)


PERIOD = 256  # the run's JACK server's period


def recorded_sound(samples):
    """(first, end) of the first stretch of non-zero samples."""
    first = next((i for i, s in enumerate(samples) if s != 0.0), len(samples))
    return first, next((i for i in range(first, len(samples)) if samples[i] == 0.0), len(samples))


def frames_kept_from_recording(samples, first, last, gain=0.75):
    """Frames of a recorded ramp that are missing between first and last, in whole periods: where it rises by
    about a period's worth from one sample to the next; less those recorded twice, where it falls back by a
    period's worth (a period the late recorder was handed again)."""
    rise = 0.4 / RATE * gain
    steps = ((samples[i] - samples[i - 1]) / rise for i in range(first + 1, last))
    return sum(round(step / PERIOD) * PERIOD for step in steps if abs(step) > PERIOD / 2)


class MainRoad(WindowRig):
    def assert_ramp_take(self, record, start, end, every):
        """Records with `record()` until a take holds the ramp's frames start..end exactly. An overloaded server
        can keep whole periods the program played from the recorder: a take made while it reported overruns is
        made again, and if none is clean, the last must still begin at IN and end at OUT with only whole periods
        missing between them."""
        def exact(samples, first, last):
            return last - first == end - start and all(
                abs(samples[first + k] - ramp_at(start + k) * 0.75) <= 2e-4 for k in range(0, end - start, every))

        for attempt in range(6):
            samples = record()
            first, last = recorded_sound(samples)
            if exact(samples, first, last) or not self.overloaded_take():
                break
        kept = frames_kept_from_recording(samples, first, last) if self.overloaded_take() else 0
        self.assertEqual(last - first + kept, end - start,
                         f"the sound lasts exactly OUT - IN frames ({kept} kept from the recording, "
                         f"{self.overruns} overruns)")
        if kept == 0:
            for k in range(0, end - start, every):
                self.assertAlmostEqual(samples[first + k], ramp_at(start + k) * 0.75, delta=2e-4, msg=f"frame {k}")
        self.assertAlmostEqual(samples[first], ramp_at(start) * 0.75, delta=2e-4, msg="the first frame")
        self.assertAlmostEqual(samples[last - 1], ramp_at(end - 1) * 0.75, delta=2e-4, msg="the last frame")

    def dialog_answers(self):
        # What the page's open dialog answers in the driven window.
        self.picked = os.path.join(self.root, "picked.wav")
        return {"LUMETRA_AUTOMATION_OPEN_FILE": self.picked}

    def play_and_record(self, source, start, end):
        recorder, recording = self.start_recording("recorded.wav", 2)
        region = {"start": start, "end": end, "fadeIn": 0, "fadeOut": 0}
        self.assertIsNone(self.ok("launch_cue", {"id": source, "cue": 5, "region": region,
                                                 "looped": False, "play": True, "frame": None}))
        first = self.wait_for(lambda: (lambda a: a if a["playing"] and a["frame"] > start else None)(self.audio()),
                              what="the cue playing")
        self.assertEqual(first["cueId"], 5)
        self.wait_for(lambda: (lambda a: a["frame"] > first["frame"] or not a["playing"])(self.audio()),
                      what="the frame advancing")
        self.wait_for(lambda: not self.audio()["playing"], what="the clip ending at OUT")
        return self.finish_recording(recorder, recording)

    def test_an_imported_region_plays_from_in_to_out_and_transport_drives_it(self):
        wav = os.path.join(self.root, "ramp.wav")
        make_ramp_wav(wav)
        imported = self.ok("import_audio", {"path": wav})
        self.assertEqual((imported["name"], imported["sampleRate"], imported["frames"]), ("ramp", 48000, 96000))
        self.assertEqual(self.ok("import_audio", {"path": wav}), imported, "answered from the memo")
        self.open_system_output()

        self.assert_ramp_take(lambda: self.play_and_record(imported["id"], 24000, 48000), 24000, 48000, 1999)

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
        self.wait_for(lambda: self.session.find(".cue-card .cue-select"), what="the imported card")
        self.assertIn("picked", self.session.run("return document.querySelector('.cue-card').textContent;"))
        self.click(".cue-card .cue-select")

        recorder, recording = self.start_recording("go.wav", 1.5)
        self.click(".go-btn")
        playing = self.wait_for(lambda: (lambda a: a if a["playing"] and a["frame"] > 0 else None)(self.audio()),
                                what="workspace_status showing the cue playing")
        self.assertIsNotNone(playing["cueId"])
        samples = self.finish_recording(recorder, recording)
        self.assertGreater(max((abs(s) for s in samples), default=0.0), 0.05, "the recording is silent")


if __name__ == "__main__":
    main(globals())
