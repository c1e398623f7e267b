"""The settings page of the real program under the virtual display on the run's JACK server, driven through its
window with WebKitWebDriver: the JACK device in the output list, an apply that reaches the settings file and
survives a restart, the refusal while a cue plays, and a device that vanished before the apply, after which the old
output plays again (recorded from its port)."""

import base64
import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

from window_rig import DrivenWindow, finish_recorder, main, start_recorder


class SettingsWindow(DrivenWindow, unittest.TestCase):
    def setUp(self):
        from webdriver import Driver, program_environment
        self.root = tempfile.mkdtemp(prefix="lumetra-settings-window-")
        # What the page's open dialog answers in the driven window.
        self.picked = os.path.join(self.root, "tone.wav")
        self.env = program_environment(self.root, LUMETRA_AUDIO_API="jack", LUMETRA_AUTOMATION_OPEN_FILE=self.picked)
        self.settings_file = os.path.join(self.root, "data", "com.lumetra.player", "settings-v2.json")
        self.helpers = []
        self.driver = Driver(self.env)
        self.session = None
        self.start_program()

    def tearDown(self):
        from webdriver import wait_until_program_gone
        if self.session:
            self.session.close()
        self.driver.stop()
        wait_until_program_gone(self.env)
        for helper in self.helpers:
            if helper.poll() is None:
                helper.kill()
            helper.wait()
        shutil.rmtree(self.root, ignore_errors=True)

    def start_program(self):
        self.session = self.driver.session(self.program)
        self.wait_for_page()
        # Start-up is over once the page has opened the output and polls it. On a loaded machine RtAudio can take
        # a JACK connection that timed out for a server without devices; the output is then opened again.
        self.wait_for(lambda: self.status_audio() or self.text(".message.error span"), timeout=20,
                      what="the page's start-up")
        for attempt in range(4):
            if self.status_audio():
                break
            self.session.invoke("open_output")
            time.sleep(0.1)
        self.assertEqual((self.status_audio() or {}).get("device"), "system")
        if self.session.find(".message.error button"):
            self.click(".message.error button")

    def restart_program(self):
        self.session.close()
        # The second start would end at once while the first program still holds the run lock.
        from webdriver import program_gone
        self.wait_for(lambda: program_gone(self.env), timeout=20, what="the first program gone")
        self.start_program()

    def status_audio(self):
        kind, value = self.session.invoke("workspace_status")
        return value["audio"] if kind == "ok" else None

    def text(self, css):
        return self.session.run("const e = document.querySelector(arguments[0]); return e ? e.textContent : null;", css)

    def choose(self, label, value):
        """Picks an option of the selection list with this accessible name by clicking the option."""
        self.click(f'select[aria-label="{label}"] option[value="{value}"]')
        self.wait_for(lambda: self.value(f'select[aria-label="{label}"]') == value, what=f"{label} = {value}")

    def switch_on(self, text):
        return self.session.run(
            "const row = [...document.querySelectorAll('.toggle-row')].find((r) => r.textContent === arguments[0]);"
            "return row ? row.querySelector('input').checked : null;", text)

    def set_switch(self, text, on):
        """Clicks the switch of the toggle row with this text unless it already stands so."""
        if self.switch_on(text) == on:
            return
        found = self.driver.request("POST", self.session.base + "/elements", {
            "using": "xpath", "value": f"//label[contains(@class,'toggle-row')][span='{text}']/input"})["value"]
        self.assertEqual(len(found), 1, text)
        self.session.click(found[0])
        self.wait_for(lambda: self.switch_on(text) == on, what=f"{text} switched")

    def value(self, css):
        return self.session.run("const e = document.querySelector(arguments[0]); return e ? e.value : null;", css)

    def options(self, label):
        return self.session.run(
            "return [...document.querySelectorAll(`select[aria-label='${arguments[0]}'] option`)].map((o) => o.textContent);",
            label)

    def open_tab(self, label):
        index = self.session.run(
            "return [...document.querySelectorAll('.settings-nav > button')].findIndex((b) => b.textContent === arguments[0]);",
            label)
        self.assertGreaterEqual(index, 0, label)
        self.click(f".settings-nav > button:nth-child({index + 1})")
        self.wait_for(lambda: self.text(".settings-nav button.selected") == label, what=f"tab {label}")

    def save_screenshot(self, name):
        """Keeps a picture of the window when the run asks for screenshots."""
        folder = os.environ.get("LUMETRA_SCREENSHOTS")
        if not folder:
            return
        self.session.run_async("const done = arguments[arguments.length - 1];"
                               "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")
        with open(os.path.join(folder, f"{name}.png"), "wb") as picture:
            picture.write(base64.b64decode(self.session.screenshot()))

    def open_settings(self):
        self.click(".top-settings")
        self.wait_for(lambda: self.session.find(".settings-page"), what="the settings page")

    def apply(self):
        self.click(".settings-title .primary-btn")

    def message(self):
        return self.text(".message span")

    def read_settings_file(self):
        with open(self.settings_file, encoding="utf-8") as file:
            return file.read()

    def program_ports(self):
        ports = subprocess.run(["jack_lsp"], env=self.env, capture_output=True, text=True).stdout.splitlines()
        return [port for port in ports if re.fullmatch(r"lumetra(-[0-9]+)?:outport [0-9]+", port)]

    def make_tone(self, seconds):
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                        f"sine=frequency=440:sample_rate=48000:duration={seconds}", "-ac", "2", "-c:a", "pcm_s16le",
                        self.picked], check=True)

    def import_and_go(self):
        """Brings the tone in through the page's open dialog, picks its card and presses GO."""
        self.click(".import-btn")
        self.wait_for(lambda: self.session.find(".cue-card .cue-select"), timeout=20, what="the imported card")
        self.click(".cue-card .cue-select")
        self.click(".go-btn")
        return self.wait_for(lambda: (lambda a: a if a and a["playing"] else None)(self.status_audio()),
                             what="the cue playing")

    def stop_playback(self):
        self.assertEqual(self.session.invoke("transport", {"action": "stop"}), ("ok", None))
        self.wait_for(lambda: not self.status_audio()["playing"], what="the stop")

    def apply_jack_device_ltc_and_rate(self):
        self.open_settings()
        self.open_tab("音频与通道路由")
        self.wait_for(lambda: "system · 2 CH" in self.options("输出声卡"), what="the JACK device in the list")
        self.choose("输出声卡", "system")
        self.choose("节目左声道", "0")
        self.choose("节目右声道", "0")
        self.open_tab("MTC / LTC 接口")
        self.set_switch("启用 LTC 输出", True)
        self.choose("时间码帧率", "F30")
        self.choose("LTC 输出通道", "1")
        self.assertEqual(self.session.run("return document.querySelectorAll('.settings-validation').length;"), 0)
        self.apply()
        self.wait_for(lambda: self.message() == "设置已保存并应用。输出处于待机状态，按 GO 开始播放。", timeout=20,
                      what="the applied notice")

    def test_the_jack_device_applied_with_ltc_and_rate_reaches_the_file_and_survives_a_restart(self):
        self.assertFalse(os.path.exists(self.settings_file))
        self.apply_jack_device_ltc_and_rate()
        stored = json.loads(self.read_settings_file())
        self.assertEqual(stored["audio"], {"outputDevice": "system", "sampleRate": None, "bufferFrames": None,
                                           "musicLeft": 0, "musicRight": 0})
        self.assertEqual((stored["timecode"]["rate"], stored["timecode"]["ltcOutput"],
                          stored["timecode"]["ltcOutputChannel"]), ("F30", True, 1))
        audio = self.status_audio()
        self.assertEqual(audio["device"], "system")
        kind, timecode = self.session.invoke("workspace_status")
        self.assertEqual((timecode["timecode"]["rate"], timecode["timecode"]["ltcOutputEnabled"]), ("F30", True))

        self.restart_program()
        self.open_settings()
        self.open_tab("音频与通道路由")
        # The device list comes with the inventory, which a busy machine answers after the page is up.
        self.wait_for(lambda: self.value('select[aria-label="输出声卡"]'), what="the device list")
        self.assertEqual(self.value('select[aria-label="输出声卡"]'), "system")
        self.assertEqual(self.value('select[aria-label="节目右声道"]'), "0")
        self.assertEqual(self.text(".route-preview strong"), "单声道 1")
        self.open_tab("MTC / LTC 接口")
        self.assertEqual(self.value('select[aria-label="时间码帧率"]'), "F30")
        self.assertEqual(self.value('select[aria-label="LTC 输出通道"]'), "1")
        self.assertTrue(self.switch_on("启用 LTC 输出"))
        self.save_screenshot("settings-timecode-window")

    def test_an_apply_while_a_cue_plays_is_refused_and_the_file_stays(self):
        self.apply_jack_device_ltc_and_rate()
        before = self.read_settings_file()
        self.click(".settings-title .subtle-btn")
        self.make_tone(20)
        self.import_and_go()
        self.open_settings()
        self.open_tab("MTC / LTC 接口")
        self.wait_for(lambda: "请先停止播放，再应用设置。当前音频继续播放。" in self.session.run(
            "return [...document.querySelectorAll('.settings-validation')].map((e) => e.textContent).join('|');"),
            what="the page's playing notice")
        self.assertTrue(self.session.run("return document.querySelector('.settings-title .primary-btn').disabled;"))
        self.choose("时间码帧率", "F25")
        # The engine can start playing after the button was pressed: the native side refuses on its own.
        kind, settings = self.session.invoke("load_settings")
        settings["timecode"]["rate"] = "F25"
        self.assertEqual(self.session.invoke("apply_settings", {"settings": settings}),
                         ("error", "请先停止播放，再应用设备和时间码设置"))
        self.assertEqual(self.read_settings_file(), before)
        self.assertTrue(self.status_audio()["playing"], "the cue plays on")
        self.stop_playback()

    def test_a_device_that_vanished_before_the_apply_gives_the_restore_text_and_the_old_output_plays_again(self):
        self.apply_jack_device_ltc_and_rate()
        before = self.read_settings_file()
        # A second JACK client with input ports is a second output device for the program.
        extra = subprocess.Popen(["jack_rec", "-f", os.path.join(self.root, "extra.wav"), "-d", "60", "-b", "16",
                                  "system:capture_1", "system:capture_2"],
                                 env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.helpers.append(extra)
        self.wait_for(lambda: any(p.startswith("jackrec:") for p in subprocess.run(
            ["jack_lsp"], env=self.env, capture_output=True, text=True).stdout.splitlines()), what="the extra client")
        self.open_tab("音频与通道路由")
        # On a loaded machine RtAudio's JACK listing can miss a client that has just come; refresh again then.
        for attempt in range(4):
            self.click(".setting-card h3 button")  # 重新检测
            self.wait_for(lambda: self.message() == "设备列表已更新", what="the refreshed list")
            deadline = time.monotonic() + 2
            while time.monotonic() < deadline and "jackrec · 2 CH" not in self.options("输出声卡"):
                time.sleep(0.1)
            if "jackrec · 2 CH" in self.options("输出声卡"):
                break
        self.assertIn("jackrec · 2 CH", self.options("输出声卡"))
        self.choose("输出声卡", "jackrec")
        extra.kill()
        extra.wait()
        self.wait_for(lambda: not any(p.startswith("jackrec:") for p in subprocess.run(
            ["jack_lsp"], env=self.env, capture_output=True, text=True).stdout.splitlines()), what="the client gone")
        self.apply()
        self.wait_for(lambda: self.text(".message.error span"), timeout=20, what="the apply failure")
        self.assertEqual(self.text(".message.error span"),
                         "设置未应用，已尝试恢复旧输出：输出设备不存在或名称不唯一：jackrec")
        self.assertEqual(self.read_settings_file(), before)
        self.assertEqual(self.value('select[aria-label="输出声卡"]'), "jackrec", "the draft stays for a correction")
        self.wait_for(lambda: (self.status_audio() or {}).get("device") == "system", what="the old output back")

        self.click(".settings-title .subtle-btn")
        self.make_tone(3)
        ports = self.wait_for(self.program_ports, what="the restored output's ports")
        recording = os.path.join(self.root, "restored.wav")
        recorder = start_recorder(self.env, recording, 1.5, sorted(ports)[0])
        self.helpers.append(recorder)
        self.import_and_go()
        samples, _ = finish_recorder(recorder, recording)
        self.assertGreater(max((abs(s) for s in samples), default=0.0), 0.05, "the restored output is silent")


if __name__ == "__main__":
    main(globals())
