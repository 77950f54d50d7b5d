# SPDX-License-Identifier: GPL-3.0-or-later
"""Wavetables of other frame sizes and formats in the real window with the
real service: the frame size chosen beside the lists reaching Add, a size
out of range refused on the page, and a .wt file added by the dialog and by
a drop, then drawn as a thumbnail. One session; its steps run in order."""

import base64
import math
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import page_support as ps  # noqa: E402
from selenium.webdriver.support.ui import Select  # noqa: E402

ps.skip_unless_available()

RANGE = "The frame size must be a whole number of samples from 16 to 65536."

# Drops files on the point as the web view does for files from the file manager.
DROP = """
const [files, x, y] = arguments;
const dt = new DataTransfer();
for (const [name, data] of files) {
  dt.items.add(new File([Uint8Array.from(atob(data), c => c.charCodeAt(0))], name));
}
const under = document.elementFromPoint(x, y);
for (const type of ['dragenter', 'dragover', 'drop']) {
  under.dispatchEvent(new DragEvent(type, {dataTransfer: dt, clientX: x, clientY: y, bubbles: true, cancelable: true}));
}
"""


def sine_wt(path, size, count):
    """A .wt file of float frames, each one period of a sine."""
    with open(path, "wb") as f:
        f.write(b"vawt" + struct.pack("<IHH", size, count, 0))
        for _ in range(count):
            f.write(b"".join(struct.pack("<f", math.sin(2 * math.pi * i / size)) for i in range(size)))
    return path


class WavetableFormats(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        ps.open_drop_case(cls, "zb-page-formats-", [["Saw 01"], [], []], {
            # One sine period in every 1024 samples: four frames of that size.
            "Sine.wav": dict(frames=2, freq=43.06640625),
        })
        cls.paths["Bells.wt"] = sine_wt(os.path.join(os.path.dirname(cls.paths["Sine.wav"]), "Bells.wt"), 512, 2)

    @classmethod
    def tearDownClass(cls):
        ps.close_case(cls)

    def add(self, list_number):
        self.p.all(f'#lists [data-list="{list_number}"] .add')[0].click()

    def test_frame_size_and_wt_files(self):
        p, w = self.p, self.w
        p.wait(lambda: p.lists()[0] == ["Saw 01"], "the lists")
        choice = Select(p.el("frame-size"))
        self.assertEqual(choice.first_selected_option.text, "From the file")
        self.assertEqual([o.text for o in choice.options],
                         ["From the file", "256", "512", "1024", "2048", "4096", "Other…"])
        self.assertFalse(p.el("frame-size-other").is_displayed())

        # Any other number: a size out of range is told, and no dialog opens.
        choice.select_by_visible_text("Other…")
        p.wait(lambda: p.el("frame-size-other").is_displayed(), "the number field")
        p.el("frame-size-other").send_keys("8")
        asked = len(w.asked())
        self.add(2)
        p.wait(lambda: p.message()[0] == RANGE, "the range text")
        self.assertTrue(p.message()[1])
        self.assertEqual(len(w.asked()), asked)

        p.el("frame-size-other").clear()
        p.el("frame-size-other").send_keys("1024")
        w.answer_dialogs({"files": [self.paths["Sine.wav"]]})
        self.add(2)
        p.wait(lambda: p.message()[0].startswith("Added"), "the sized Add")
        self.assertEqual(p.message(), ["Added to USER 3: Sine (1024-sample frames resampled to 2048).", False])
        self.assertEqual(p.library()["lists"][2][0]["frames"], 4)

        # From the file again: a .wt by the dialog, then one dropped.
        choice.select_by_visible_text("From the file")
        self.assertFalse(p.el("frame-size-other").is_displayed())
        w.answer_dialogs({"files": [self.paths["Bells.wt"]]})
        self.add(1)
        # The Add before said "Added" too: wait for this one's own list.
        p.wait(lambda: p.message()[0].startswith("Added to USER 2"), "the .wt's Add")
        self.assertEqual(p.message(), ["Added to USER 2: Bells (512-sample frames resampled to 2048).", False])
        with open(self.paths["Bells.wt"], "rb") as f:
            data = base64.b64encode(f.read()).decode()
        x, y = p.point_in(p.all('#lists [data-list="1"] h3')[0])
        p.js(DROP, [["Chimes.wt", data]], x, y)
        p.wait(lambda: len(p.lists()[1]) == 2, "the dropped .wt")
        self.assertEqual(p.lists()[1], ["Bells", "Chimes"])
        self.assertEqual([r["frames"] for r in p.library()["lists"][1]], [2, 2])

        # Each is drawn as any wavetable is.
        p.wait(lambda: p.js("return [...document.querySelectorAll('#lists [data-list=\"1\"] .thumb img')]"
                            ".every(i => !i.hidden && i.src.startsWith('data:image/png'))"), "the thumbnails")
        self.assertEqual(p.lists(), p.service_names())


if __name__ == "__main__":
    unittest.main()
