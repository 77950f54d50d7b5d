# SPDX-License-Identifier: GPL-3.0-or-later
"""The program's own window with the real service: its page, calls, a dialog
answered from the file reaching Add, the "write" events of a write to a
plugin folder, and the questions asked on closing."""

import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from library_case import LibraryCase  # noqa: E402
from harness import (BridgeError, Window, add_to_library, make_plugin_folder,  # noqa: E402
                     make_wav, wait_for)

WRITE_QUESTION = "A write to your MPC is still running. Close anyway?"
DIRTY_QUESTION = "Your changes haven't been written to your MPC. Close anyway?"


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    return struct.unpack(">II", head[16:24])


class ProgramWindow(LibraryCase):
    def setUp(self):
        super().setUp()
        for i, name in enumerate(["Alpha", "Beta"]):
            add_to_library(self.library, 1, make_wav(os.path.join(self.dir, name + ".wav"), frames=2 + i))

    def window(self, **env):
        return Window(env={"ZOLT_BORVA_WM_DIR": self.library, **env})

    def test_the_page_loads_and_its_calls_reach_the_service(self):
        with self.window() as w:
            # The page itself, its screens and lists, is the page tests' matter.
            wait_for(lambda: w.driver.find_element("tag name", "body").text.strip(), what="the page")
            self.assertEqual(w.driver.current_url, "app://main/index.html")

            lib = w.call("Library")
            self.assertEqual([(r["name"], r["frames"]) for r in lib["lists"][0]], [("Alpha", 2), ("Beta", 3)])
            self.assertEqual(lib["lists"][1:], [[], []])
            self.assertEqual(lib["nameMax"], 15)
            with self.assertRaises(BridgeError) as caught:
                w.call("Rename", 0, 5, "", "Gamma", lib["version"])
            self.assertTrue(str(caught.exception))

            gamma = make_wav(os.path.join(self.dir, "Gamma.wav"))
            w.answer_dialogs({"files": [gamma, os.path.join(self.dir, "missing.wav")]})
            added = w.call("Add", 2)
            self.assertEqual(w.asked(), [{"files": "Add wavetables to USER 3"}])
            self.assertEqual(len(added["added"]), 1)
            self.assertIn("Gamma", added["added"][0])
            self.assertEqual(len(added["errors"]), 1)
            self.assertEqual([r["name"] for r in added["lib"]["lists"][2]], ["Gamma"])

            picture = w.call("Preview", lib["lists"][0][0]["id"])
            self.assertTrue(picture.startswith("data:image/png;base64,"))

            shot = w.screenshot(os.path.join(self.dir, "window.png"))
            self.assertEqual(png_size(shot), (1220, 980))

    def test_a_write_sends_its_events_and_closing_during_it_asks(self):
        plugin = make_plugin_folder(os.path.join(self.dir, "drive"))
        # A write of an unchanged library takes next to no time; without
        # the drawing cache, and with every slot filled, the second write
        # below draws all thirty pictures again, so it is still running
        # when the window is closed.
        with self.window(ZOLT_BORVA_WM_DRAWING_CACHE_MB="0") as w:
            pid = w.program_pid()
            connected = w.call("ConnectUSB", plugin)
            self.assertEqual(connected["lib"]["conn"]["folder"], plugin)
            # Connecting read the (empty) plugin folder into the library.
            self.assertEqual(connected["found"], 0)
            for list_ in (0, 1, 2):
                for _ in range(5):
                    for name in ("Alpha", "Beta"):
                        w.answer_dialogs({"files": [os.path.join(self.dir, name + ".wav")]})
                        w.call("Add", list_)

            # Events come from the writer's thread, in order, before the answer.
            w.listen("write")
            done = w.call("Write", w.call("Library")["version"])
            self.assertTrue(done)
            events = w.events("write")
            self.assertGreater(len(events), 6)
            progress = [e["progress"] for e in events]
            self.assertEqual(progress, sorted(progress))
            self.assertEqual(progress[-1], 1)
            self.assertTrue(any(e["line"] for e in events))
            self.assertFalse(w.call("Library")["dirty"])

            # Closing while the next write runs asks first; "no" keeps it open.
            w.answer_dialogs({"answer": False})
            w.driver.execute_script(
                "window.__written = null;"
                "zbBridge.call('Library').then(v => zbBridge.call('Write', v.version))"
                ".then(t => { window.__written = t; });")
            wait_for(lambda: len(w.events("write")) > len(events), what="the second write to start")
            w.press_close()
            wait_for(lambda: len(w.asked()) > 6, what="the question")
            wait_for(lambda: w.driver.execute_script("return window.__written"), timeout=60,
                     what="the second write to end")
            self.assertEqual(w.asked()[-1], {"question": WRITE_QUESTION})

            # Changes not written: closing asks the other question; "yes" closes.
            lib = w.call("Library")
            w.call("Rename", 0, 0, lib["lists"][0][0]["id"], "Renamed", lib["version"])
            w.answer_dialogs({"answer": True})
            w.press_close()
            wait_for(lambda: w.program_ended(pid), what="the program's end")
            self.assertEqual(w.asked()[-1], {"question": DIRTY_QUESTION})


if __name__ == "__main__":
    unittest.main()
