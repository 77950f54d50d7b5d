# SPDX-License-Identifier: GPL-3.0-or-later
"""A damaged library file and missing table files, through the program's real
window: Write asks before lists that came from a damaged library.json
replace the MPC's (Cancel writes nothing), and a row whose table file is
gone is shown as missing, with nothing to draw or play."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import wait_for  # noqa: E402
from library_case import LibraryCase, console  # noqa: E402

MISSING = "Missing on this computer: read it from your MPC again, or remove it"


def names_of(plugin):
    """The plugin folder's names list; empty when it has none."""
    path = os.path.join(os.path.dirname(plugin), "ZOLT Wavetables", "names.txt")
    if not os.path.exists(path):
        return ""
    with open(path, encoding="utf-8") as f:
        return f.read()


class DamagedLibrary(LibraryCase):
    @staticmethod
    def box(w):
        """The page's message box as shown: title, text and buttons, or None."""
        return w.driver.execute_script(
            "const box = document.getElementById('box');"
            "if (!box.open) return null;"
            "return {title: document.getElementById('box-title').textContent,"
            "  text: document.getElementById('box-text').textContent,"
            "  buttons: Array.from(box.querySelectorAll('button')).filter(b => !b.hidden).map(b => b.textContent)};")

    def test_write_asks_before_lists_from_a_damaged_library_file_replace_the_mpcs(self):
        plugin = self.plugin_with("Wave", 3)
        before = names_of(plugin)
        with self.window() as w:
            self.assertEqual(self.enter(w, plugin)["found"], 3)
            # The file is damaged under the open window: it decodes, but holds no lists.
            with open(os.path.join(self.library, "library.json"), "w") as f:
                f.write('{"list": []}')
            wait_for(lambda: w.driver.execute_script(
                "return document.querySelectorAll('.slot.filled').length") == 0, timeout=30,
                what="the window to show the library opened from the damaged file")
            kept = [n for n in os.listdir(self.library) if n.startswith("library.json.damaged-")]
            self.assertEqual(len(kept), 1, os.listdir(self.library))

            w.driver.find_element("id", "write").click()
            wait_for(lambda: self.box(w) is not None, timeout=60, what="the question before the write")
            asked = self.box(w)
            self.assertEqual(asked["title"], "Write this library?")
            self.assertIn(os.path.join(self.library, kept[0]), asked["text"])
            self.assertTrue(asked["text"].endswith(" Write it anyway?"), asked["text"])
            self.assertEqual(asked["buttons"], ["Cancel", "Write anyway"])
            w.driver.find_element("id", "box-cancel").click()
            wait_for(lambda: self.box(w) is None, timeout=30, what="the question to close")
            self.assertFalse(w.driver.find_element("id", "write").get_property("disabled"))
            self.assertEqual(w.driver.find_element("id", "write-status").text, "")
            self.assertEqual(names_of(plugin), before)

            # Agreed: the write goes ahead with the lists shown.
            w.driver.find_element("id", "write").click()
            wait_for(lambda: self.box(w) is not None, timeout=60, what="the question before the write")
            w.driver.find_element("id", "box-ok").click()
            wait_for(lambda: w.driver.find_element("id", "write-status").text == "Done", timeout=120,
                     what="the write")
            self.assertNotIn("Wave", names_of(plugin))

    def test_a_row_whose_table_file_is_missing_is_shown_as_missing(self):
        plugin = self.plugin_with("Wave", 2)
        with self.window() as w:
            rows = self.enter(w, plugin)["lib"]["lists"][0]
            os.remove(os.path.join(self.library, "tables", rows[0]["id"] + ".wav"))
            w.driver.execute_script("applyView(arguments[0]);", w.call("Library"))
            shown = w.driver.execute_script(
                "return Array.from(document.querySelectorAll('[data-list=\"0\"] .slot.filled')).map(r => ({"
                "  name: r.dataset.name, missing: r.classList.contains('missing'),"
                "  sub: r.querySelector('.sub').textContent, mark: r.querySelector('.thumb').textContent,"
                "  images: r.querySelectorAll('.thumb img').length,"
                "  play: r.querySelector('.play').disabled,"
                "  playShown: r.querySelector('.play').getClientRects().length > 0"
                "    && getComputedStyle(r.querySelector('.play')).visibility === 'visible'}));")
            self.assertEqual(shown[0], {"name": "Wave 01", "missing": True, "sub": MISSING, "mark": "MISSING",
                                        "images": 0, "play": True, "playShown": False})
            self.assertEqual(shown[1]["missing"], False)
            self.assertEqual(shown[1]["images"], 1)
            self.assertEqual(shown[1]["playShown"], True)
            # The row can still be removed.
            w.driver.find_element("css selector", '[data-list="0"] .slot.filled[data-slot="0"] .remove').click()
            wait_for(lambda: w.driver.execute_script(
                "return Array.from(document.querySelectorAll('[data-list=\"0\"] .slot.filled'))"
                "  .map(r => r.dataset.name)") == ["Wave 02"], timeout=60, what="the missing row's removal")


if __name__ == "__main__":
    unittest.main()
