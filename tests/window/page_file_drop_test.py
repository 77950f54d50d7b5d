# SPDX-License-Identifier: GPL-3.0-or-later
"""Files dragged from another program onto the real window, by a real X drag
(XDND under Xvfb, the pointer moved by XTest through xdotool): the shell
takes the drop, the service keeps the paths, the page places the files. One
session; its steps run in order."""

import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import page_support as ps  # noqa: E402

ps.skip_unless_available()
if not shutil.which("xdotool"):
    raise unittest.SkipTest("xdotool is not installed (scripts/setup installs it)")
try:
    import gi  # noqa: F401
except ImportError:
    raise unittest.SkipTest("python3-gi is not installed (scripts/setup installs it)")

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "drag_source.py")
PAGE = "app://main/index.html"


class FileDrop(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        ps.open_drop_case(cls, "zb-filedrop-", [["Alpha"], ["Gamma", "Delta", "Epsilon"], []], {
            "Sine.wav": dict(frames=1),
            "Pad.wav": dict(frames=3, channels=2),
        })

    @classmethod
    def tearDownClass(cls):
        ps.close_case(cls)

    def xdotool(self, *args):
        subprocess.run(["xdotool", *map(str, args)], env={**os.environ, "DISPLAY": self.w.display}, check=True,
                       timeout=20)

    def window_origin(self):
        info = subprocess.run(["xwininfo", "-id", str(self.w.window_id())], env={"DISPLAY": self.w.display},
                              capture_output=True, text=True, check=True).stdout
        value = {k.strip(): v.strip() for k, _, v in (line.partition(":") for line in info.splitlines())}
        return int(value["Absolute upper-left X"]), int(value["Absolute upper-left Y"])

    def drag(self, names, point):
        """Drags the files from the source window to the page's viewport
        point and lets go there."""
        env = {**os.environ, "DISPLAY": self.w.display}
        with subprocess.Popen(["/usr/bin/python3", SOURCE, *[self.paths[n] for n in names]], env=env,
                              stdout=subprocess.PIPE, text=True) as source:
            self._drag(source, point)

    def _drag(self, source, point):
        try:
            self.assertEqual(source.stdout.readline().strip(), "ready")
            ox, oy = self.window_origin()
            x, y = ox + point[0], oy + point[1]
            self.xdotool("mousemove", 60, 50)
            self.xdotool("mousedown", 1)
            # Small steps, each seen by both programs, as a hand moves.
            for i in range(1, 21):
                self.xdotool("mousemove", 60 + (x - 60) * i // 20, 50 + (y - 50) * i // 20)
                time.sleep(0.05)
            self.xdotool("mousemove", x, y + 1)
            time.sleep(0.3)
            self.xdotool("mousemove", x, y)
            time.sleep(0.3)
            self.xdotool("mouseup", 1)
            self.assertEqual(source.stdout.readline().strip(), "ended")
        finally:
            source.terminate()
            source.wait(timeout=10)

    def test_1_files_land_at_the_row(self):
        p = self.p
        p.wait(lambda: p.lists()[1] == ["Gamma", "Delta", "Epsilon"], "the lists")
        row = p.all('#lists [data-list="1"] .slot')[0]
        self.drag(["Sine.wav", "notes.txt", "Pad.wav"], p.point_in(row, "lower"))
        p.wait(lambda: len(p.lists()[1]) == 5, "the dropped files in USER 2")
        self.assertEqual(p.lists()[1], ["Gamma", "Sine", "Pad", "Delta", "Epsilon"])
        text, failed = p.message()
        self.assertTrue(text.startswith("Added to USER 2: Sine, Pad"), text)
        self.assertIn("notes.txt: ", text)
        self.assertTrue(failed)
        self.assertEqual(p.d.current_url, PAGE)
        self.assertEqual(p.js("return document.querySelectorAll('.drop-above, .drop-below, .drop-files').length"), 0)

    def test_2_outside_the_lists_nothing(self):
        p = self.p
        before = p.lists()
        p.js("document.getElementById('message').textContent = ''")
        self.drag(["Sine.wav"], (5, 5))
        time.sleep(1)
        self.assertEqual(p.lists(), before)
        self.assertEqual(p.message()[0], "")
        self.assertEqual(p.d.current_url, PAGE)

    def test_3_the_page_names_no_paths(self):
        # A token the service never gave, or a path in place of one, imports
        # nothing.
        p = self.p
        before = p.lists()
        row = p.all('#lists [data-list="2"] .slot')[0]
        x, y = p.point_in(row)
        for token in ["0123456789abcdef0123456789abcdef", self.paths["Sine.wav"]]:
            p.js("droppedOnWindow({token: arguments[0], x: arguments[1], y: arguments[2], names: []})", token, x, y)
            p.wait(lambda: p.message()[1], "the refusal")
            self.assertEqual(p.message()[0], "The dropped files are no longer at hand: drop them again.")
            self.assertEqual(p.lists(), before)
            p.js("document.getElementById('message').textContent = ''; "
                 "document.getElementById('message').classList.remove('error')")


if __name__ == "__main__":
    unittest.main(verbosity=2)
