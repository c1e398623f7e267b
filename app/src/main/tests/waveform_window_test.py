"""The real program under the virtual display on the run's JACK server, driven through WebKitWebDriver: a
generated WAV picked in the page, its region set by dragging the IN and OUT handles on the deck's waveform, and
GO; the recording must hold exactly OUT - IN frames, sample for sample the source's frames from IN on."""

import base64
import os
import sys
import unittest

import main_road_window_test as road
from window_rig import main


class WaveformDrag(road.MainRoad):
    def region(self):
        values = self.session.run(
            "return ['IN', 'OUT'].map((edge) => document.querySelector("
            "  `.deck-wave .wave-handle.${edge.toLowerCase()}`)?.getAttribute('aria-valuenow'));")
        return None if None in values else tuple(int(v) for v in values)

    def drag_handle(self, css, dx):
        handle = self.wait_for(lambda: self.session.find(css), what=css)
        self.session.drag(handle, dx)

    def record_go(self, seconds):
        recorder, recording = self.start_recording("go.wav", seconds)
        self.click(".go-btn")
        self.wait_for(lambda: self.audio()["playing"], what="the cue playing")
        self.wait_for(lambda: not self.audio()["playing"], timeout=5, what="the cue ending at OUT")
        return self.finish_recording(recorder, recording)

    def screenshot(self, name):
        folder = os.environ.get("LUMETRA_SCREENSHOTS")
        if not folder:
            return
        self.session.run_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(done));")
        with open(os.path.join(folder, f"{name}.png"), "wb") as picture:
            picture.write(base64.b64decode(self.session.screenshot()))

    def test_a_region_dragged_on_the_waveform_plays_exactly_from_in_to_out(self):
        road.make_ramp_wav(self.picked)
        self.open_system_output()
        self.click(".import-btn")
        self.wait_for(lambda: self.region() == (0, 96000), what="the imported cue on the waveform")

        width = self.session.run("return document.querySelector('.deck-wave .wave-svg').getBoundingClientRect().width;")
        self.drag_handle(".deck-wave .wave-handle.in", round(width * 0.27))
        self.wait_for(lambda: (self.region() or (0, 0))[0] > 0, what="IN moved by the drag")
        self.drag_handle(".deck-wave .wave-handle.out", -round(width * 0.31))
        start, end = self.wait_for(lambda: (lambda r: r if r and r[1] < 96000 else None)(self.region()),
                                   what="OUT moved by the drag")
        print(f"region from the drags: {start}..{end}", file=sys.stderr)
        self.assertLess(start, end)
        # The pixel grid decides the exact frames; they are somewhere near the dragged fractions.
        self.assertAlmostEqual(start / 96000, 0.27, delta=0.03)
        self.assertAlmostEqual(end / 96000, 0.69, delta=0.03)

        self.screenshot("waveform-window-dragged")

        self.assert_ramp_take(lambda: self.record_go(2.2), start, end, 997)


def load_tests(loader, tests, pattern):
    # Only this file's test: the inherited ones run from their own file.
    return unittest.TestSuite([WaveformDrag("test_a_region_dragged_on_the_waveform_plays_exactly_from_in_to_out")])


if __name__ == "__main__":
    main(globals())
