"""The page's computed styles in the real program's WebKit window under the virtual display, read with the same
table and the same checker as the Chromium suite (ui/tests/browser/styles): the program is driven through its
screens as an operator would get there, and each screen is read at every window size, first in the default theme,
then after the operator's accent, background, font size 18 and compact cards were applied. A difference that only
WebKit makes fails here. With LUMETRA_SCREENSHOTS=<folder>, pictures of the main screens are written there."""

import base64
import os
import subprocess
import sys
import time

from window_rig import WindowRig, families_the_view_cannot_find, main, table_font_stacks

STYLES = None

SIZES = [(1480, 960), (1280, 960), (1250, 960), (1200, 960), (1150, 960), (1080, 720)]
DEFAULT_THEME = {"accent": "#a696ff", "background": "#26272c", "fontSize": 12, "compact": False}
OPERATOR_THEME = {"accent": "#ff8800", "background": "#102030", "fontSize": 18, "compact": True}
CONTROL, BACKSPACE, SHIFT, TAB, PAGE_DOWN = "\ue009", "\ue003", "\ue008", "\ue004", "\ue00f"


class StylesWindow(WindowRig):
    def dialog_answers(self):
        self.picked = os.path.join(self.root, "长音.wav")
        # A show saved into a folder that does not exist fails, which brings up the error line.
        return {"LUMETRA_AUTOMATION_OPEN_FILE": self.picked,
                "LUMETRA_AUTOMATION_SAVE_FILE": os.path.join(self.root, "missing", "第一场.lumetra")}

    def setUp(self):
        with open(os.path.join(STYLES, "styleTable.txt"), encoding="utf-8") as table:
            self.table = table.read()
        with open(os.path.join(STYLES, "checkStyles.js"), encoding="utf-8") as checker:
            self.checker = checker.read()
        super().setUp()
        self.failures = []
        self.shot_prefix = ""
        self.missing = families_the_view_cannot_find(self.session, table_font_stacks(self.table))

    # Reading the table.
    def selectors_of(self, screen):
        block = next((part for part in self.table.split("\n@ ") if part.startswith(screen + "\n")), "")
        return [line for line in block.split("\n")[1:] if line and not line[0].isspace() and line[0] != "#"]

    def check(self, theme, *screens, rest=True):
        """Reads each screen at every window size with the pointer at rest (unless `rest` is off, for a drag in
        progress); hover screens hover each selector, keyboard screens focus it."""
        for screen in screens:
            found = {}
            for width, height in SIZES:
                self.session.resize(width, height)
                keys = screen.endswith("-keys")
                chosen = self.selectors_of(screen) if screen.endswith(("-hover", "-keys")) else [None]
                for selector in chosen:
                    target = self.session.find(selector.removesuffix(":hover") if selector and not keys else ".wordmark")
                    if rest or selector:
                        self.session.run("arguments[0].scrollIntoView({block: 'nearest'});", target)
                        self.session.pointer(target)
                    if keys:
                        # Focus reaches the element from the keyboard: focused, then Shift+Tab away and Tab back.
                        self.session.run("document.querySelector(arguments[0]).focus();",
                                         selector.removesuffix(":focus-visible"))
                        self.keys([SHIFT, TAB], [TAB])
                    # The real window runs the transitions; values are read once they have ended.
                    self.session.run_async("const done = arguments[0];"
                                           "Promise.all(document.getAnimations().map((a) => a.finished)).then(done);")
                    rows = self.session.run(
                        f"return ({self.checker})(arguments[0], arguments[1], arguments[2], arguments[3]);",
                        self.table, screen, theme, self.missing)
                    for row in rows:
                        if selector is None or row[0] == selector:
                            found.setdefault(f"{screen}: {' | '.join(row)}", []).append(f"{width}x{height}")
            if screen.endswith("-keys"):
                self.session.run("document.activeElement?.blur();")
            self.failures += [f"{row} (at {', '.join(at)})" for row, at in found.items()]
        self.session.resize(*SIZES[0])

    # Driving the page.
    def element(self, css):
        return self.wait_for(lambda: self.session.find(css), what=css)

    def press(self, text, within=""):
        """Clicks the enabled button inside `within` whose text or accessible name is `text`."""
        found = self.wait_for(lambda: self.session.run(
            "return [...document.querySelectorAll(arguments[1] + ' button')].find((b) => !b.disabled &&"
            "  (b.textContent.trim() === arguments[0] || b.ariaLabel === arguments[0])) ?? null;", text, within),
            what=f"the button {text}")
        self.session.click(found)

    def switch_on(self, text, within):
        """Presses the toggle button `text` inside `within` until the page shows it pressed. A WebDriver click
        that meets the page while it lays out again can land on nothing; a press the page took turns the button
        pressed, so it is never pressed a second time."""
        pressed = f"{within} button[aria-pressed='true']"
        for _ in range(2):
            self.press(text, within)
            deadline = time.monotonic() + 3
            while time.monotonic() < deadline:
                if self.session.find(pressed):
                    return
                time.sleep(0.05)
        self.print_page_text()
        self.fail(f"the button {text} did not take two presses")

    def shows(self, css):
        self.wait_for(lambda: self.session.find(css), what=css)

    def gone(self, css):
        self.wait_for(lambda: not self.session.find(css), what=f"{css} gone")

    def keys(self, *chords):
        """Presses each chord (a list of WebDriver key codes held together) in turn."""
        actions = []
        for chord in chords:
            actions += [{"type": "keyDown", "value": key} for key in chord]
            actions += [{"type": "keyUp", "value": key} for key in reversed(chord)]
        self.session.driver.request("POST", self.session.base + "/actions",
                                    {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})

    def context_menu(self, css):
        """Opens the page's context menu on `css`. A WebDriver right click leaves WebKit's secondary button down
        (later presses then arrive as moves), so the menu's event is sent from the page."""
        self.session.run("const e = document.querySelector(arguments[0]); const r = e.getBoundingClientRect();"
                         "e.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true, button: 2,"
                         "  clientX: r.x + r.width / 2, clientY: r.y + r.height / 2}));", css)

    def menu_item(self, text):
        self.press(text, ".cue-menu")

    def card(self, n):
        return f".cue-card:nth-child({n}) .cue-select"

    def tab(self, text):
        self.press(text, ".settings-nav")

    def screenshot(self, name):
        folder = os.environ.get("LUMETRA_SCREENSHOTS")
        if not folder:
            return
        self.session.pointer(self.session.find(".wordmark"))
        self.session.run_async("const done = arguments[0];"
                               "Promise.all(document.getAnimations().map((a) => a.finished)).then("
                               "  () => requestAnimationFrame(() => requestAnimationFrame(done)));")
        with open(os.path.join(folder, f"window-{self.shot_prefix}{name}.png"), "wb") as picture:
            picture.write(base64.b64decode(self.session.screenshot()))

    def walk(self, theme):
        """Four cards imported, the dialogs, the cue menu and the marquee."""
        self.check(theme, "no-cue")
        cards = "return document.querySelectorAll('.cue-card').length;"
        for count in range(1, 5):
            self.click(".import-btn")
            self.wait_for(lambda: self.session.run(cards) == count, what=f"card {count}")

        self.press("新增分组", ".library")
        self.shows(".group-dialog")
        self.screenshot("group-dialog")
        self.check(theme, "group-dialog")
        self.session.type(self.element(".group-dialog input"), "Act 2")
        self.press("保存分组", ".group-dialog")
        self.shows(".empty-state")
        self.check(theme, "empty", "empty-hover")
        self.click(".group.all")

        self.context_menu(self.card(1))
        self.shows(".cue-menu")
        self.check(theme, "menu")
        self.menu_item("编辑演出备注")
        self.session.type(self.element(".rename-dialog textarea"), "Wait for the host")
        self.screenshot("note-dialog")
        self.check(theme, "note-dialog")
        self.press("保存备注", ".rename-dialog")
        self.gone(".rename-dialog")
        self.shows(".cue-card:nth-child(1) .cue-note")
        self.context_menu(self.card(1))
        self.menu_item("重命名素材")
        self.screenshot("rename-dialog")
        self.session.type(self.element(".rename-dialog input"), CONTROL + "a" + CONTROL + BACKSPACE)
        self.press("保存名称", ".rename-dialog")
        self.shows(".rename-dialog [role=alert]")
        self.check(theme, "rename-dialog")
        self.press("取消", ".rename-dialog")

        grid = self.session.run("const r = document.querySelector('.cue-content').getBoundingClientRect();"
                                "return [r.x, r.y, r.width, r.height];")
        self.session.press_and_move(grid[0] + 40, grid[1] + grid[3] - 120, 260, 80)
        self.shows(".selection-marquee")
        self.check(theme, "marquee", rest=False)
        self.session.release()

    def play_cards(self, theme):
        """Card 01 played to its end, 02 playing, 03 added to the selection; then the settings tabs while 02 plays,
        the paused and locked show, the card views and the edit page."""
        self.click(self.card(1))
        self.click(".go-btn")
        self.shows(".cue-card.is-playing")
        self.ok("transport", {"action": "seek", "frame": 120 * 48000 - 2400})
        self.shows(".cue-card.is-played")
        self.click(self.card(2))
        self.click(".go-btn")
        self.shows(".cue-card.is-playing")
        self.session.pointer(self.element(self.card(3)), button=0, modifier=CONTROL)
        self.shows(".cue-card.is-ready.is-selected")
        self.screenshot("workbench-playing")
        self.check(theme, "frame", "topbar", "deck", "deck-wave", "library", "centre", "cards", "cards-hover",
                   "cards-keys")
        self.session.run("document.querySelector('.search input').focus();")
        self.check(theme, "search-focus")
        self.session.run("document.activeElement.blur();")

        self.click(".top-settings")
        self.shows(".settings-page")
        self.screenshot("settings")
        self.check(theme, "settings", "settings-refusal", "settings-hover")
        self.tab("播放与默认值")
        self.check(theme, "playback")
        self.tab("全部快捷键")
        self.check(theme, "shortcuts")
        self.session.run("document.querySelector('.shortcut-row input').focus();")
        self.check(theme, "shortcut-focus")
        self.session.run("document.activeElement.blur();")
        self.tab("USB / 蓝牙控制器")
        self.switch_on("开始接收测试", ".settings-body")
        self.keys([PAGE_DOWN])
        self.shows(".controller-events li:not(.muted)")
        self.click(".controller-row button[aria-label^='学习控制器']")
        self.shows(".controller-learning")
        self.check(theme, "controllers")
        for name, screen in (("音频与通道路由", "audio"), ("MTC / LTC 接口", "timecode"), ("设备诊断", "diagnostics"),
                             ("关于与版权", "about")):
            self.tab(name)
            self.check(theme, screen)
        self.press("返回演出", ".settings-title")

        self.press("暂停", ".transport-left")
        self.shows(".cue-card.is-paused")
        self.press("演出锁定", ".deck-actions")
        self.check(theme, "paused")
        self.press("已锁定", ".deck-actions")
        for view, screen in (("小图标", "small"), ("大图标", "large"), ("列表", "list"), ("中图标", None)):
            self.press(view, ".view-toggle")
            if screen:
                self.shows(f".cue-content.{screen}")
                if screen == "list":
                    self.screenshot("list-view")
                self.check(theme, screen)

        self.press("片段编辑", ".workspace-tabs")
        self.click(self.card(1))
        if not self.session.find(".edit-queue li"):
            self.check(theme, "queue-empty")
        self.press("加入所选片段", ".edit-actions")
        self.shows(".edit-queue li")
        self.check(theme, "edit", "edit-hover", "edit-keys")
        handle = self.session.run("const r = document.querySelector('.deck-wave .wave-handle.in').getBoundingClientRect();"
                                  "return [r.x + r.width / 2, r.y + r.height / 2];")
        self.session.press_and_move(handle[0], handle[1], 40, 0)
        self.shows(".wave-range-preview")
        self.check(theme, "dragging", rest=False)
        self.session.release()
        self.press("演出工作区", ".workspace-tabs")

    def notice_and_error(self, theme):
        self.click(".top-settings")
        self.click(".settings-title .primary-btn")
        self.shows(".message[role=status]:not(.update-banner)")
        self.check(theme, "notice")
        self.press("返回演出", ".settings-title")
        self.press("保存演出", ".show-file-buttons")
        self.shows(".message.error")
        self.check(theme, "error")

    def test_every_screen_computes_the_table_in_the_real_window(self):
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=120",
                        "-ac", "2", self.picked], check=True)
        self.open_system_output()
        self.walk(DEFAULT_THEME)
        self.play_cards(DEFAULT_THEME)
        self.notice_and_error(DEFAULT_THEME)

        # The operator's look, applied and in force after the page starts again.
        settings = self.ok("load_settings")
        settings["ui"].update({key: OPERATOR_THEME[key] for key in ("accent", "background", "fontSize", "compact")})
        self.ok("transport", {"action": "stop"})
        self.wait_for(lambda: not self.audio()["playing"], what="the output stopped")
        self.ok("apply_settings", {"settings": settings})
        self.session.refresh()
        self.wait_for(lambda: self.session.run("return !!document.querySelector('.console.compact .cue-card');"),
                      what="the page again, with its cards and compact on")
        self.shot_prefix = "operator-"
        self.play_cards(OPERATOR_THEME)
        print("\n".join(self.failures), file=sys.stderr)
        self.assertEqual(self.failures, [])


if __name__ == "__main__":
    main(globals(), styles=True)
