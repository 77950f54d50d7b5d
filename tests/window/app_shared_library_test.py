# SPDX-License-Identifier: GPL-3.0-or-later
"""One library folder in two windows and console commands, through the
program's real window: a change made elsewhere is shown within a second
with its message, a Write or a removal made on the older view acts on
nothing, and no window or command waits for another to start. Closing the
window or changing MPC during a write stops it between two slots: the
plugin folder's lists stay true to its WAV files."""

import hashlib
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import make_plugin_folder, make_wav, wait_for  # noqa: E402
from library_case import LibraryCase, console  # noqa: E402

CHANGED = "Your library was changed by another window or command."
WRITE_QUESTION = "A write to your MPC is still running. Close anyway?"
def lists_folder(plugin):
    return os.path.join(os.path.dirname(plugin), "ZOLT Wavetables")


def read_lines(path):
    with open(path, encoding="utf-8") as f:
        return dict(line.split("\t", 1) for line in f.read().splitlines() if line)


class SharedLibrary(LibraryCase):
    @staticmethod
    def shown(w):
        """The rows' names of each list and the message line, as shown."""
        return w.driver.execute_script(
            "return {lists: [0, 1, 2].map(l => Array.from(document.querySelectorAll("
            "  '[data-list=\"' + l + '\"] .slot.filled')).map(r => r.dataset.name)),"
            "  message: document.getElementById('message').textContent};")

    def test_a_change_elsewhere_is_shown_and_the_older_view_acts_on_nothing(self):
        one = self.plugin_with("one", 12)
        two = self.plugin_with("two", 1)
        before = read_lines(os.path.join(lists_folder(one), "names.txt"))
        with self.window() as a:
            self.assertEqual(len(self.enter(a, one)["lib"]["lists"][0]), 10)
            stale = a.driver.execute_script("return state.view")
            # A second window starts on the same library while the first is open.
            with self.window() as b:
                self.assertEqual(self.enter(b, two)["found"], 1)
                wait_for(lambda: self.shown(a)["message"] == CHANGED, timeout=30,
                         what="the first window to show the change")
                self.assertEqual(self.shown(a)["lists"], [["two 01"], [], []])

                # Write and ✕ on rows the first window showed before the change.
                a.driver.execute_script("applyView(arguments[0]); setMessage('', false);", stale)
                self.assertEqual(len(self.shown(a)["lists"][0]), 10)
                a.driver.find_element("id", "write").click()
                wait_for(lambda: self.shown(a)["message"] == CHANGED, timeout=60, what="the Write to be refused")
                self.assertEqual(self.shown(a)["lists"], [["two 01"], [], []])
                self.assertEqual(a.driver.find_element("id", "write-status").text, "Not written")
                self.assertEqual(read_lines(os.path.join(lists_folder(one), "names.txt")), before)

                a.driver.execute_script("applyView(arguments[0]); setMessage('', false);", stale)
                a.driver.find_element("css selector", '[data-list="0"] .slot.filled[data-slot="0"] .remove').click()
                wait_for(lambda: self.shown(a)["message"] == CHANGED, timeout=60, what="the removal to be refused")
                self.assertEqual(self.shown(a)["lists"], [["two 01"], [], []])
                self.assertEqual(b.call("Library")["lists"][0][0]["name"], "two 01")

                # A console command runs beside both windows; both show what it did.
                r = console(self.library, "--add", "2", make_wav(os.path.join(self.dir, "Extra.wav")))
                self.assertEqual(r.returncode, 0, r.stderr)
                for w in (a, b):
                    wait_for(lambda: self.shown(w)["lists"] == [["two 01"], ["Extra"], []], timeout=30,
                             what="each window to show the command's wavetable")
                    self.assertEqual(self.shown(w)["message"], CHANGED)

    def test_quick_edits_of_one_window_are_not_taken_for_a_change_elsewhere(self):
        plugin = self.plugin_with("mpc", 3)
        with self.window() as w:
            rows = self.enter(w, plugin)["lib"]["lists"][0]
            # Two moves sent before the first is answered, as quick keys do.
            w.driver.execute_async_script(
                "const done = arguments[arguments.length - 1];"
                "Promise.all([moveRow(0, 2, arguments[1], 1, 0), moveRow(0, 0, arguments[0], 2, 0)])"
                "  .then(() => done(true));",
                rows[0]["id"], rows[2]["id"])
            self.assertEqual(self.shown(w), {"lists": [["mpc 02"], ["mpc 03"], ["mpc 01"]], "message": ""})

    def replace_every_sound(self, w, plugin):
        """Connects, then gives every slot another sound, through the calls
        the page makes. Each sound is its own, so each slot's picture is
        drawn anew and a write of them all lasts beyond its first slots."""
        self.enter(w, plugin)
        for i in range(30):
            lib = w.call("Library")
            w.call("Remove", i // 10, 0, lib["lists"][i // 10][0]["id"], lib["version"])
            wav = make_wav(os.path.join(self.dir, f"New {i + 1:02d}.wav"), frames=64, cycles=i + 1)
            w.answer_dialogs({"files": [wav]})
            self.assertEqual(len(w.call("Add", i // 10)["added"]), 1)
        w.driver.execute_script("applyView(arguments[0]);", w.call("Library"))

    def assert_lists_true_to_the_files(self, plugin, old_ids, old_names):
        """Each slot's ids line names the bytes of its WAV file, and the names
        list covers the same slots: an old sound keeps its old name, a new one
        has a new name. Returns how many slots kept their old sound."""
        folder = lists_folder(plugin)
        ids = read_lines(os.path.join(folder, "ids.txt"))
        names = read_lines(os.path.join(folder, "names.txt"))
        self.assertEqual(sorted(ids), sorted(names))
        self.assertEqual(len(ids), 30)
        kept = 0
        for slot, table in ids.items():
            with open(os.path.join(folder, slot + ".wav"), "rb") as f:
                self.assertEqual(hashlib.sha256(f.read()).hexdigest()[:16], table, slot)
            if table == old_ids.get(slot):
                kept += 1
                self.assertEqual(names[slot], old_names[slot], slot)
            else:
                self.assertTrue(names[slot].startswith("New "), f"{slot}: {names[slot]}")
        return kept

    def test_change_mpc_during_a_write_stops_it_and_shows_nothing_of_it_after(self):
        plugin = self.plugin_with("mpc", 30, frames=8, wave="square")
        old_ids = read_lines(os.path.join(lists_folder(plugin), "ids.txt"))
        old_names = read_lines(os.path.join(lists_folder(plugin), "names.txt"))
        with self.window() as w:
            self.replace_every_sound(w, plugin)
            w.listen("write")
            w.driver.find_element("id", "write").click()
            wait_for(lambda: any(e["line"].startswith("USER 1 slot 5:") for e in w.events("write")), timeout=120,
                     what="the write's fifth slot")
            w.driver.find_element("id", "change-mpc").click()
            wait_for(lambda: w.driver.find_element("id", "box").get_attribute("open") is not None, timeout=30,
                     what="the question")
            self.assertIn("still running", w.driver.find_element("id", "box-text").text)
            w.driver.find_element("id", "box-ok").click()
            wait_for(lambda: w.driver.find_element("id", "splash").is_displayed(), timeout=300,
                     what="the connection screen")
            # The write's outcome belongs to the MPC left: no box over this screen.
            self.assertIsNone(w.driver.find_element("id", "box").get_attribute("open"),
                              w.driver.find_element("id", "box-text").text)
            # Stopped between two slots, well before the last.
            self.assertGreater(self.assert_lists_true_to_the_files(plugin, old_ids, old_names), 0)
            self.assertFalse(any(e["line"].startswith("USER 3 slot 10:") for e in w.events("write")))

            # The stop was the first MPC's only: a write to the next one goes through.
            other = self.plugin_with("other", 1)
            self.assertEqual(self.enter(w, other)["found"], 1)
            w.driver.find_element("id", "write").click()
            wait_for(lambda: w.driver.find_element("id", "write-status").text == "Done", timeout=120,
                     what="the next MPC's write")

    def test_closing_during_a_write_stops_it_with_the_lists_true_to_the_files(self):
        plugin = self.plugin_with("mpc", 30, frames=8, wave="square")
        old_ids = read_lines(os.path.join(lists_folder(plugin), "ids.txt"))
        old_names = read_lines(os.path.join(lists_folder(plugin), "names.txt"))
        with self.window() as w:
            pid = w.program_pid()
            self.replace_every_sound(w, plugin)
            w.listen("write")
            w.driver.find_element("id", "write").click()
            # Some slots in place, most still to come.
            wait_for(lambda: any(e["line"].startswith("USER 1 slot 5:") for e in w.events("write")), timeout=120,
                     what="the write's fifth slot")
            w.answer_dialogs({"answer": True})
            w.press_close()
            wait_for(lambda: w.program_ended(pid), timeout=300, what="the program's end")
            self.assertEqual(w.asked()[-1], {"question": WRITE_QUESTION})
        self.assert_lists_true_to_the_files(plugin, old_ids, old_names)

    def test_what_the_library_opened_with_is_shown_after_start(self):
        os.makedirs(self.library)
        with open(os.path.join(self.library, "library.json"), "w") as f:
            f.write('{"lists": [[{"id": ')
        with self.window() as w:
            text = wait_for(lambda: w.driver.find_element("id", "busy").text, timeout=30,
                            what="the library's warning on the start screen")
            self.assertIn("library", text)
            self.assertTrue(text[0].isupper() and text.endswith("."), text)
            plugin = make_plugin_folder(os.path.join(self.dir, "mpc"))
            self.enter(w, plugin)
            # Once more where the manager's messages show, after what was read.
            self.assertEqual(self.shown(w)["message"], "No user wavetables on your MPC yet: click Add to start. " + text)


if __name__ == "__main__":
    unittest.main()
