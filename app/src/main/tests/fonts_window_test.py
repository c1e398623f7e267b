"""The font lists of the real program's page against the families its WebKit window can find: the page drops
from its style rules the families the web view cannot find, which must keep every family it can find (also one
that the system's font configuration supplies only as a strong alias) and must draw every glyph as the lists
written in the style table would. Drawn on a canvas of the window, in the weights and sizes the page uses."""

import os
import shutil
import tempfile

from window_rig import WindowRig, families_the_view_cannot_find, main, table_font_stacks

STYLES = None
SAMPLE = "Ag 0123456789 · 演出工作台 → 正在载入…"

# Draws the sample in each of the given fonts and returns a digest of the pixels per font.
DRAW = """
const fonts = arguments[0];
const canvas = document.createElement("canvas");
canvas.width = 900;
canvas.height = 60;
const context = canvas.getContext("2d", { willReadFrequently: true });
return fonts.map((font) => {
  context.clearRect(0, 0, canvas.width, canvas.height);
  context.font = font;
  context.fillText(arguments[1], 4, 44);
  const pixels = context.getImageData(0, 0, canvas.width, canvas.height).data;
  let digest = 0;
  for (let i = 0; i < pixels.length; i++) digest = (Math.imul(digest, 31) + pixels[i]) | 0;
  return digest;
});
"""


def pruned(stack, missing):
    kept = [name.strip() for name in stack.split(",") if name.strip() not in missing]
    return ", ".join(kept) if kept else stack


class FontListsAtTheMachinesFonts(WindowRig):
    def setUp(self):
        with open(os.path.join(STYLES, "styleTable.txt"), encoding="utf-8") as table:
            self.stacks = table_font_stacks(table.read())
        super().setUp()

    def missing(self):
        return families_the_view_cannot_find(self.session, self.stacks)

    def page_lists(self):
        """The body's list and the cue numbers' list as the page computes them."""
        self.wait_for(lambda: self.session.run("return !!document.querySelector('.mono');"), what="the workbench")
        return self.session.run("return [getComputedStyle(document.body).fontFamily,"
                                " getComputedStyle(document.querySelector('.mono')).fontFamily];")

    def assert_lists_draw_as_written(self, missing):
        for stack in self.stacks:
            for weight, size in ((400, 12), (550, 9.6), (750, 16.8), (850, 24)):
                written, kept = (f"{weight} {size}px {stack}", f"{weight} {size}px {pruned(stack, missing)}")
                drawn = self.session.run(DRAW, [written, kept], SAMPLE)
                self.assertEqual(drawn[0], drawn[1], f"{kept} draws otherwise than {written}")

    def test_the_lists_keep_only_what_is_installed_and_draw_as_written(self):
        missing = self.missing()
        self.assertNotIn("sans-serif", missing)
        body, mono = self.page_lists()
        self.assertTrue(all(name not in body and name not in mono for name in missing), (body, mono, missing))
        self.assertTrue(body.endswith("sans-serif") and mono.endswith("monospace"), (body, mono))
        self.assert_lists_draw_as_written(missing)


class FontListsWithAStrongAlias(FontListsAtTheMachinesFonts):
    """The system's configuration plus a rule that makes "Segoe UI" a strong alias of DejaVu Serif, a face that
    draws unlike the sans-serif default: the web view finds "Segoe UI", so the page must keep it."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="lumetra-fonts-")
        self.config_file = os.path.join(self.folder, "fonts.conf")
        with open(self.config_file, "w") as config:
            config.write('<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">\n'
                         "<fontconfig>\n  <include>/etc/fonts/fonts.conf</include>\n"
                         '  <alias binding="same"><family>Segoe UI</family>'
                         "<prefer><family>DejaVu Serif</family></prefer></alias>\n</fontconfig>\n")
        super().setUp()

    def dialog_answers(self):
        return {"FONTCONFIG_FILE": self.config_file}

    def tearDown(self):
        super().tearDown()
        shutil.rmtree(self.folder, ignore_errors=True)

    def test_the_lists_keep_only_what_is_installed_and_draw_as_written(self):
        missing = self.missing()
        self.assertNotIn("Segoe UI", missing)
        body, _ = self.page_lists()
        self.assertIn("Segoe UI", body)
        drawn = self.session.run(DRAW, ["400 12px " + body, "400 12px sans-serif"], SAMPLE)
        self.assertNotEqual(drawn[0], drawn[1], "the alias did not take effect, so this test shows nothing")
        self.assert_lists_draw_as_written(missing)


if __name__ == "__main__":
    main(globals(), styles=True)
