"""The real program under the virtual display on the run's JACK server and a private session bus, played from
the keyboard with key presses made through the X test extension, and from the system media controls with
playerctl: the GO key plays the focused cue into JACK, pause, stop and the focus steps act, a controller key
pressed twice inside its debounce acts once, a key learned in the controller panel drives its action, and
play-pause, next and the metadata go through MPRIS."""

import json
import os
import subprocess
import tempfile
import time

from window_rig import WindowRig, main

LEVELS = {"a.wav": 0.2, "b.wav": 0.4, "c.wav": 0.6}
VOLUME = 0.75
REPOSITORY = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..", ".."))


def make_level_wav(path, level):
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", f"aevalsrc={level}|{level}:s=48000:d=4",
                    "-c:a", "pcm_f32le", path], check=True)


def settings_with_controllers():
    with open(os.path.join(REPOSITORY, "ui", "tests", "fixtures", "default-settings.json")) as defaults:
        settings = json.load(defaults)
    settings["controllers"].update({
        "enabled": True,
        "backgroundMedia": True,
        "debounceMs": 400,
        "bindings": {"previous": ["MediaTrackPrevious", "PageUp"], "next": ["MediaTrackNext", "PageDown"]},
    })
    return settings


class KeysInTheWindow(WindowRig):
    def setUp(self):
        from webdriver import program_environment
        from xkeys import Keyboard, child_pids
        self.root = tempfile.mkdtemp(prefix="lumetra-keys-")
        self.media = os.path.join(self.root, "media")
        os.makedirs(self.media)
        for name, level in LEVELS.items():
            make_level_wav(os.path.join(self.media, name), level)
        self.bus = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"],
                                  capture_output=True, text=True, check=True).stdout.split()
        self.env = program_environment(self.root, LUMETRA_AUDIO_API="jack", LUMETRA_AUTOMATION_OPEN_FILE=self.media,
                                       DBUS_SESSION_BUS_ADDRESS=self.bus[0])
        folder = os.path.join(self.root, "data", "com.lumetra.player")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "settings-v2.json"), "w") as file:
            json.dump(settings_with_controllers(), file, ensure_ascii=False, indent=2)
        self.start_program()
        self.pid = self.wait_for(lambda: child_pids(self.driver.process.pid), what="the program's process")[0]
        self.keys = Keyboard()
        self.wait_for(lambda: self.keys.aim_at(self.pid), what="the program's window")

    def tearDown(self):
        super().tearDown()
        subprocess.run(["kill", self.bus[1]], check=False)

    def message(self):
        return self.session.run("return document.querySelector('.message')?.textContent ?? '';")

    def open_system_output(self):
        # RtAudio's JACK connection can time out on a loaded machine while the server is there all the same.
        for attempt in range(6):
            kind, status = self.session.invoke("open_output")
            if kind == "ok":
                return
            time.sleep(0.3)
        self.fail(f"open_output: {status}")

    def playing_level(self):
        """The source level of the playing cue, read from the engine's peak; None while nothing plays."""
        audio = self.audio()
        if not audio["playing"] or audio["peak"] == 0:
            return None
        return round(audio["peak"] / VOLUME, 1)

    def selected(self):
        return self.session.run("return [...document.querySelectorAll('.cue-card.is-selected h3')]"
                                ".map((e) => e.textContent);")

    def click_button(self, name):
        css = f"button[aria-label='{name}']"
        if not self.session.run("return !!document.querySelector(arguments[0]);", css):
            index = self.session.run("return [...document.querySelectorAll('button')]"
                                     ".findIndex((b) => b.textContent.trim() === arguments[0]);", name)
            self.assertGreaterEqual(index, 0, f"no button {name}")
            self.session.run("document.querySelectorAll('button')[arguments[0]].dataset.keysTest = 'target';", index)
            css = "button[data-keys-test='target']"
        self.click(css)
        self.session.run("document.querySelector(\"[data-keys-test='target']\")?.removeAttribute('data-keys-test');")


    def apply_settings(self):
        # Applying opens the output again; on a loaded machine RtAudio's JACK connection can time out, which
        # the page reports with the old output restored and the draft kept, so the apply is made again.
        for attempt in range(4):
            self.click(".settings-title .primary-btn")
            outcome = self.wait_for(lambda: (lambda text: text if "设置" in text else None)(self.message()),
                                    what="the apply's message")
            if "设置已保存并应用" in outcome:
                return
            self.session.run("document.querySelector('.message.error button')?.click();")
        self.fail(f"the settings were not applied: {outcome}")

    def playerctl(self, *args):
        return subprocess.run(["playerctl", "-p", "lumetra", *args], env=self.env, capture_output=True,
                              text=True, timeout=10).stdout.strip()

    def import_folder(self):
        self.open_system_output()
        self.click(".folder-import")
        self.wait_for(lambda: self.session.run("return document.querySelectorAll('.cue-card').length;") == 3,
                      what="three cards")

    def test_the_keyboard_plays_steps_debounces_and_learns(self):
        self.import_folder()
        self.click(".cue-card .cue-select")
        self.assertEqual(self.selected(), ["a"])
        go_label = self.session.run("return document.querySelector('.go-btn span').textContent;")
        self.assertEqual(go_label, "空格")

        # GO from the keyboard: the focused cue plays and JACK hears it.
        recorder, recording = self.start_recording("go.wav", 1.5)
        self.keys.press("space")
        self.assertEqual(self.wait_for(self.playing_level, what="a.wav playing"), 0.2)
        samples = self.finish_recording(recorder, recording)
        self.assertGreater(max((abs(s) for s in samples), default=0.0), 0.1, "the recording is silent")

        # Pause holds the frame, Space plays on from there, S stops at IN.
        self.keys.press("p")
        self.wait_for(lambda: not self.audio()["playing"], what="the pause")
        held = self.audio()["frame"]
        self.assertGreater(held, 0)
        time.sleep(0.2)
        self.assertEqual(self.audio()["frame"], held)
        self.keys.press("space")
        self.wait_for(lambda: (lambda a: a["playing"] and a["frame"] > held)(self.audio()), what="playing on")
        self.keys.press("s")
        self.wait_for(lambda: (lambda a: not a["playing"] and a["frame"] == 0)(self.audio()), what="the stop at IN")

        # The focus steps of the catalog move the focus only; GO then plays the cue there.
        self.keys.press("Down")
        self.wait_for(lambda: self.selected() == ["b"], what="b.wav focused")
        self.keys.press("Down")
        self.keys.press("Up")
        self.wait_for(lambda: self.selected() == ["b"], what="b.wav focused again")
        self.assertFalse(self.audio()["playing"])
        self.keys.press("space")
        self.assertEqual(self.wait_for(self.playing_level, what="b.wav playing"), 0.4)
        self.keys.press("s")
        self.wait_for(lambda: not self.audio()["playing"], what="the stop")

        # A controller key twice inside its debounce acts once: one step from a, launched there. The step starts
        # from the playing cue while the page sees one, so it first has to see the stop.
        self.wait_for(lambda: self.session.run("return !document.querySelector('.cue-card.is-playing');"),
                      what="the page seeing the stop")
        self.keys.press("Up")
        self.wait_for(lambda: self.selected() == ["a"], what="a.wav focused")
        self.keys.press("Next", hold=0.01)
        time.sleep(0.05)
        self.keys.press("Next", hold=0.01)
        self.assertEqual(self.wait_for(self.playing_level, what="the next cue playing"), 0.4)
        time.sleep(0.6)
        self.assertEqual(self.selected(), ["b"])
        self.assertEqual(self.playing_level(), 0.4)
        self.keys.press("Next")
        self.wait_for(lambda: self.playing_level() == 0.6, what="c.wav playing after the window")
        self.keys.press("s")
        self.wait_for(lambda: not self.audio()["playing"], what="the stop before the settings")

        # A key learned in the controller panel and applied stops the playing cue.
        self.click(".top-settings")
        self.click_button("USB / 蓝牙控制器")
        self.click_button("学习控制器 停止并回入点")
        self.keys.press("F7")
        self.wait_for(lambda: "F7" in self.session.run(
            "return [...document.querySelectorAll('.controller-chip')].map((e) => e.textContent);"), what="the chip")
        self.apply_settings()
        self.click_button("返回演出")
        self.keys.aim_at(self.pid)
        self.keys.press("space")
        self.wait_for(lambda: self.audio()["playing"], what="playing before the learned key")
        self.keys.press("F7")
        self.wait_for(lambda: not self.audio()["playing"], what="the learned key's stop")
        self.assertEqual(self.audio()["frame"], 0)

    def test_the_system_media_controls_drive_the_page(self):
        self.import_folder()
        self.wait_for(lambda: self.playerctl("status") == "Stopped", what="the player on the bus")
        self.assertEqual(self.playerctl("metadata", "title"), "VQK LUMETRA")
        self.click(".cue-card .cue-select")
        self.keys.press("space")
        self.assertEqual(self.wait_for(self.playing_level, what="a.wav playing"), 0.2)
        self.wait_for(lambda: self.playerctl("metadata", "title") == "a", what="the title on the bus")
        # The launch loads the cue and then plays it, so a poll between the two can tell the bus "Paused" first.
        self.wait_for(lambda: self.playerctl("status") == "Playing", what="playing on the bus")

        self.playerctl("play-pause")
        self.wait_for(lambda: not self.audio()["playing"], what="play-pause pausing the engine")
        self.wait_for(lambda: self.playerctl("status") == "Paused", what="paused on the bus")

        self.playerctl("next")
        self.assertEqual(self.wait_for(self.playing_level, what="next playing b.wav"), 0.4)
        self.wait_for(lambda: self.playerctl("metadata", "title") == "b", what="the next title on the bus")
        self.assertEqual(self.selected(), ["b"])


if __name__ == "__main__":
    main(globals())
