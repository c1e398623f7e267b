"""The self-extracting installer, made from stand-in program files, installed into a temporary user's folders."""

import argparse
import os
import struct
import subprocess
import sys
import tempfile
import unittest

ARGS = None


def make_package(folder, version, program_text):
    program = os.path.join(folder, f"program-{version}")
    decoder = os.path.join(folder, f"decoder-{version}")
    with open(program, "w") as f:
        f.write(program_text)
    with open(decoder, "w") as f:
        f.write("#!/bin/sh\necho decoder\n")
    output = os.path.join(folder, f"lumetra-{version}.run")
    subprocess.run(["/bin/sh", ARGS.make_package, "--program", program, "--decoder", decoder, "--version", version,
                    "--render-icon", ARGS.render_icon, "--output", output], check=True)
    return output


def desktop_exec_path(entry_text):
    """The program path of an Exec="..." line, undoing the entry format's two levels of escaping."""
    line = next(l for l in entry_text.splitlines() if l.startswith("Exec="))
    value, out, i = line[len("Exec="):], "", 0
    unescaped = ""
    while i < len(value):  # string level: \\ is one backslash
        if value[i] == "\\" and i + 1 < len(value):
            unescaped += {"\\": "\\", "s": " ", "n": "\n", "t": "\t", "r": "\r"}[value[i + 1]]
            i += 2
        else:
            unescaped += value[i]
            i += 1
    assert unescaped[0] == '"' and unescaped[-1] == '"', unescaped
    inner, i = unescaped[1:-1], 0
    while i < len(inner):  # quoting level: \" \` \$ \\ inside the quotes
        if inner[i] == "\\":
            out += inner[i + 1]
            i += 2
        else:
            out += inner[i]
            i += 1
    return out.replace("%%", "%")


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", head[16:24])


class Installer(unittest.TestCase):
    def setUp(self):
        self.temp = tempfile.TemporaryDirectory()
        self.home = self.temp.name
        self.cache = os.path.join(self.home, "cache")
        self.data = os.path.join(self.home, "data")
        self.env = {"PATH": os.environ["PATH"], "HOME": self.home, "XDG_CACHE_HOME": self.cache,
                    "XDG_DATA_HOME": self.data}
        self.packages = os.path.join(self.home, "packages")
        os.makedirs(self.packages)

    def tearDown(self):
        self.temp.cleanup()

    def install(self, package, *arguments):
        return subprocess.run([package, *arguments], env=self.env, capture_output=True, text=True)

    def test_installs_program_decoder_desktop_entry_and_icons_into_a_folder_with_awkward_characters(self):
        package = make_package(self.packages, "1.3.7", "#!/bin/sh\necho 1.3.7\n")
        folder = os.path.join(self.cache, "Programs", 'VQK $(touch PWNED) "q" `x` \\ 50%')
        done = self.install(package, "/S", f"/D={folder}")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout, "", "silent")
        program = os.path.join(folder, "lumetra")
        self.assertEqual(subprocess.run([program], capture_output=True, text=True).stdout, "1.3.7\n")
        self.assertTrue(os.access(os.path.join(folder, "decoder", "vqk-decode"), os.X_OK))
        with open(os.path.join(self.data, "applications", "com.lumetra.player.desktop")) as f:
            entry = f.read()
        self.assertIn("Icon=com.lumetra.player\n", entry)
        self.assertEqual(desktop_exec_path(entry), program)
        for size in (48, 64, 128, 256):
            icon = os.path.join(self.data, "icons", "hicolor", f"{size}x{size}", "apps", "com.lumetra.player.png")
            self.assertEqual(png_size(icon), (size, size))
        self.assertTrue(os.path.exists(os.path.join(self.data, "icons", "hicolor", "scalable", "apps",
                                                    "com.lumetra.player.svg")))
        for place in (self.home, self.cache, os.path.join(self.cache, "Programs"), os.getcwd()):
            self.assertFalse(os.path.exists(os.path.join(place, "PWNED")), place)
        self.assertEqual(sorted(os.listdir(os.path.join(self.cache, "Programs"))), [os.path.basename(folder)],
                         "no staging folder is left behind")

    def test_an_update_replaces_the_installed_files(self):
        old = make_package(self.packages, "1.3.7", "#!/bin/sh\necho 1.3.7\n")
        new = make_package(self.packages, "1.3.8", "#!/bin/sh\necho 1.3.8\n")
        folder = os.path.join(self.cache, "Programs", "lumetra")
        self.assertEqual(self.install(old, "/S").returncode, 0)
        done = self.install(new, "/S", "/UPDATE", f"/D={folder}")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(subprocess.run([os.path.join(folder, "lumetra")], capture_output=True, text=True).stdout,
                         "1.3.8\n")

    def test_refusals_install_nothing(self):
        package = make_package(self.packages, "1.3.7", "#!/bin/sh\n")
        truncated = os.path.join(self.packages, "truncated.run")
        with open(package, "rb") as f, open(truncated, "wb") as out:
            out.write(f.read()[: os.path.getsize(package) // 2])
        os.chmod(truncated, 0o755)
        inside = os.path.join(self.cache, "Programs", "lumetra")
        cases = [
            ("update without an installation", package, ["/S", "/UPDATE", f"/D={inside}"], "no installation to update"),
            ("folder outside the user's folder", package, ["/S", f"/D={self.home}/opt/lumetra"],
             "Per-user installation required"),
            ("the per-user folder itself", package, ["/S", f"/D={self.cache}"], "Per-user installation required"),
            ("relative folder", package, ["/S", "/D=Programs/lumetra"], "absolute path"),
            ("unknown argument", package, ["/S", "--yes"], "unknown argument"),
            ("damaged package", truncated, ["/S", f"/D={inside}"], "damaged"),
        ]
        for what, chosen, arguments, text in cases:
            with self.subTest(what):
                done = self.install(chosen, *arguments)
                self.assertNotEqual(done.returncode, 0)
                self.assertIn(text, done.stderr)
                self.assertFalse(os.path.exists(os.path.join(inside, "lumetra")))
                self.assertFalse(os.path.exists(os.path.join(self.home, "opt", "lumetra", "lumetra")))
                self.assertFalse(os.path.exists(os.path.join(self.data, "applications")))


def tree(root):
    """Every path below `root`, links not followed, with what each link names."""
    found = set()
    for folder, folders, files in os.walk(root):
        for name in folders + files:
            path = os.path.join(folder, name)
            found.add((os.path.relpath(path, root), os.readlink(path) if os.path.islink(path) else None))
    return found


class InstallFolder(unittest.TestCase):
    """Every /D= form either installs inside its own folder, within the per-user folder, or is refused with
    nothing made anywhere."""

    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory()
        cls.package = make_package(cls.temp.name, "1.3.7", "#!/bin/sh\necho 1.3.7\n")

    @classmethod
    def tearDownClass(cls):
        cls.temp.cleanup()

    def test_each_form_installs_inside_its_own_folder_or_is_refused_with_nothing_created(self):
        def link(at, to):
            os.makedirs(to, exist_ok=True)
            os.makedirs(os.path.dirname(at), exist_ok=True)
            os.symlink(to, at)

        def link_inside_target(home):
            os.makedirs(os.path.join(home, "cache", "Programs", "lumetra"))
            link(os.path.join(home, "cache", "Programs", "lumetra", "decoder"), os.path.join(home, "elsewhere"))

        awkward = 'VQK $(touch PWNED) "q" \'s\' `x` \\ 50%'
        # (what, staging of the home, /D= below the cache folder as the operator gives it, where it installs)
        cases = [
            ("the cache's parent", None, "..", None),
            ("the cache folder through .", None, ".", None),
            ("the cache folder itself", None, "", None),
            ("the cache folder itself with a separator", None, "/", None),
            ("a folder and back", None, "Programs/x/..", None),
            ("a .. in the middle", None, "Programs/../lumetra", None),
            ("a link inside the target", link_inside_target, "Programs/lumetra", None),
            ("a linked parent inside", lambda h: link(os.path.join(h, "cache", "in"), os.path.join(h, "cache", "real")),
             "in/lumetra", "real/lumetra"),
            ("a linked parent outside", lambda h: link(os.path.join(h, "cache", "out"), os.path.join(h, "outside")),
             "out/lumetra", None),
            ("spaces, quotes and $(...)", None, f"Programs/{awkward}", f"Programs/{awkward}"),
            ("a line break", None, "Programs/a\nb", None),
            ("a new folder", None, "Programs/lumetra", "Programs/lumetra"),
        ]
        for what, stage, below, installed in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as home:
                os.makedirs(os.path.join(home, "cache"))
                if stage:
                    stage(home)
                before = tree(home)
                env = {"PATH": os.environ["PATH"], "HOME": home, "XDG_CACHE_HOME": os.path.join(home, "cache"),
                       "XDG_DATA_HOME": os.path.join(home, "data")}
                folder = os.path.join(home, "cache", below) if below else os.path.join(home, "cache")
                done = subprocess.run([self.package, "/S", f"/D={folder}"], env=env, capture_output=True, text=True,
                                      cwd=home)
                added = {path for path, _ in tree(home) - before}
                if installed is None:
                    self.assertNotEqual(done.returncode, 0, done.stdout)
                    self.assertEqual(added, set(), done.stderr)
                    continue
                self.assertEqual(done.returncode, 0, done.stderr)
                target = os.path.join("cache", installed)
                self.assertTrue(os.path.isfile(os.path.join(home, target, "lumetra")))
                self.assertTrue(os.path.isfile(os.path.join(home, target, "decoder", "vqk-decode")))
                outside = {p for p in added if p != "data" and not p.startswith(("data" + os.sep, target))
                           and not target.startswith(p)}
                self.assertEqual(outside, set(), "nothing is written outside the install folder and the data home")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--make-package", required=True)
    parser.add_argument("--render-icon", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
