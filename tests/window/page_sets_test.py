# SPDX-License-Identifier: GPL-3.0-or-later
"""Sets in the real window with the real service, over USB: saved, listed,
loaded and deleted from the page, beside the console in another process on
the same library folder, and kept when a connection replaces lists not yet
written. One session; its steps run in order and each leaves the window as
the next expects it."""

import os
import re
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import page_support as ps  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

ps.skip_unless_available()

NAME_RULE = "a set's name can't hold / \\ : * ? \" < > or |"
SAVED = re.compile(r"^\d{4}-\d{2}-\d{2} \d{2}:\d{2} · ")


class SetsOverUsb(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="zb-page-sets-")
        cls.library = os.path.join(cls.tmp, "library")
        tables = ps.Tables(cls.tmp)
        cls.folders = {}
        for name, lists in [("first", [["Saw", "Pad"], [], []]), ("second", [["Other"], [], []])]:
            folder = ps.make_plugin_folder(os.path.join(cls.tmp, "drives", name))
            tables.fill(folder, lists)
            cls.folders[name] = folder
        cls.w = ps.PageWindow(env={"ZOLT_BORVA_WM_DIR": cls.library}).__enter__()
        cls.p = ps.Page(cls.w)
        cls.p.browse_to(cls.folders["first"])

    @classmethod
    def tearDownClass(cls):
        cls.w.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def console(self, *args):
        env = dict(os.environ, ZOLT_BORVA_WM_DIR=self.library, DISPLAY="", WAYLAND_DISPLAY="")
        return ps.run([ps.console_exe(), *args], env=env)

    def set_rows(self):
        """(name, the line under it, Load enabled) of each set listed."""
        return self.p.js("""
            return [...document.querySelectorAll('#sets-list .set-row')].map(r => [
                r.querySelector('.set-name').textContent, r.querySelector('.set-about').textContent,
                !r.querySelector('.load-set').disabled]);""")

    def row_button(self, name, kind):
        return self.p.d.find_element("css selector", f'#sets-list button[aria-label="{kind} {name}"]')

    def open_sets(self):
        self.p.click("show-sets")
        self.p.wait(lambda: self.p.dialog_open("sets-dialog"), "the Sets dialog")

    def close_sets(self):
        self.p.click("sets-close")
        self.p.wait(lambda: not self.p.dialog_open("sets-dialog"), "the Sets dialog to close")

    # -- 1 -----------------------------------------------------------------------

    def test_1_save_as_set_asks_a_name(self):
        p = self.p
        self.assertEqual(p.lists(), [["Saw", "Pad"], [], []])
        p.click("save-set")
        p.wait(lambda: p.dialog_open("save-set-dialog"), "the Save as set dialog")
        self.assertEqual(p.focused(), "set-name")
        # Escape leaves it, saving nothing.
        p.keys(Keys.ESCAPE)
        p.wait(lambda: not p.dialog_open("save-set-dialog"), "the dialog to close")
        self.assertEqual(p.focused(), "save-set")

        p.click("save-set")
        p.wait(lambda: p.dialog_open("save-set-dialog"), "the Save as set dialog")
        for typed, why in [("", "a set needs a name"), ("a/b", NAME_RULE)]:
            p.el("set-name").clear()
            p.el("set-name").send_keys(typed, Keys.ENTER)
            p.wait(lambda: p.text("save-set-error") == why, "the refusal: " + why)
            self.assertTrue(p.dialog_open("save-set-dialog"))
        self.assertFalse(os.path.exists(os.path.join(self.library, "sets", "a")))

        p.el("set-name").clear()
        p.el("set-name").send_keys("  Live   Bank ")
        p.click("save-set-ok")
        p.wait(lambda: not p.dialog_open("save-set-dialog"), "the dialog to close")
        self.assertEqual(p.text("sets-status"), "Saved the set Live Bank (2 wavetables).")
        listed = self.console("--sets").stdout
        self.assertRegex(listed, r"^Live Bank  \d{4}-\d{2}-\d{2} \d{2}:\d{2} UTC  2 wavetables\n$")

    # -- 2 -----------------------------------------------------------------------

    def test_2_sets_lists_them_and_load_asks_over_unwritten_changes(self):
        p = self.p
        # Another process keeps one while the window is open.
        self.assertEqual(self.console("--save-set", "From console").returncode, 0)
        self.open_sets()
        rows = self.set_rows()
        self.assertEqual([(r[0], r[2]) for r in rows], [("From console", True), ("Live Bank", True)])
        for r in rows:
            self.assertRegex(r[1], SAVED)
            self.assertTrue(r[1].endswith(" · 2 wavetables"), r[1])
        self.assertFalse(p.shown("sets-empty"))
        self.assertEqual(p.axe("#sets-dialog"), [])
        self.close_sets()

        # An unwritten change: loading asks first, and Cancel keeps it.
        p.row_part(0, 0, "remove").click()
        p.wait(lambda: p.lists() == [["Pad"], [], []], "the removal")
        self.assertTrue(p.shown("dirty"))
        self.open_sets()
        self.row_button("Live Bank", "Load").click()
        title, text, buttons = p.wait_box()
        self.assertEqual((title, buttons), ("Changes not written", ["Cancel", "Load set"]))
        self.assertEqual(text, "Your changes haven't been written to your MPC. Load the set Live Bank in their "
                               "place anyway? (They will be lost: save them as a set first to keep them.)")
        p.close_box("box-cancel")
        self.assertEqual(p.lists(), [["Pad"], [], []])
        self.assertTrue(p.dialog_open("sets-dialog"))

        self.row_button("Live Bank", "Load").click()
        p.close_box("box-ok")
        p.wait(lambda: p.lists() == [["Saw", "Pad"], [], []], "the set's lists")
        self.assertFalse(p.dialog_open("sets-dialog"))
        self.assertEqual(p.text("sets-status"), "Loaded the set Live Bank: write to put it on your MPC.")
        self.assertTrue(p.shown("dirty"))
        self.assertEqual(p.service_names(), [["Saw", "Pad"], [], []])
        self.assertTrue(p.library()["dirty"])
        # Loaded sets play and draw: their tables are in the library.
        self.assertTrue(all(not r["missing"] for r in p.library()["lists"][0]))

    # -- 3 -----------------------------------------------------------------------

    def test_3_delete_asks_first(self):
        p = self.p
        self.open_sets()
        self.row_button("From console", "Delete").click()
        title, text, buttons = p.wait_box()
        self.assertEqual((title, text, buttons),
                         ("Delete this set?", "Delete the set From console? Your lists stay as they are.",
                          ["Cancel", "Delete"]))
        p.close_box("box-cancel")
        self.assertEqual([r[0] for r in self.set_rows()], ["From console", "Live Bank"])

        self.row_button("From console", "Delete").click()
        p.close_box("box-ok")
        p.wait(lambda: [r[0] for r in self.set_rows()] == ["Live Bank"], "the set to go")
        self.assertEqual(p.focused(), "sets-close")
        self.assertEqual(sorted(os.listdir(os.path.join(self.library, "sets"))), ["Live Bank"])
        self.assertEqual(p.lists(), [["Saw", "Pad"], [], []])

        # Deleted meanwhile by another process: loading says so in the dialog.
        self.assertEqual(self.console("--delete-set", "Live Bank").returncode, 0)
        self.row_button("Live Bank", "Load").click()
        p.close_box("box-ok")
        p.wait(lambda: p.text("sets-error") == "there is no set named Live Bank", "the refusal")
        self.assertEqual(p.lists(), [["Saw", "Pad"], [], []])
        self.close_sets()
        self.open_sets()
        self.assertEqual(self.set_rows(), [])
        self.assertTrue(p.shown("sets-empty"))
        self.close_sets()

    # -- 4 -----------------------------------------------------------------------

    def test_4_connecting_keeps_unwritten_changes_as_a_set(self):
        p = self.p
        self.assertTrue(p.library()["dirty"])
        p.click("change-mpc")
        self.assertEqual(p.wait_box(), ["Changes not written",
                                        "Your changes haven't been written to your MPC. Change MPC anyway? "
                                        "(They will be kept as a set.)", ["Cancel", "Change MPC"]])
        p.close_box("box-ok")
        p.wait(lambda: p.shown("splash"), "the connection screen")
        p.browse_to(self.folders["second"])
        self.assertEqual(p.lists(), [["Other"], [], []])
        status = p.text("sets-status")
        m = re.fullmatch(r"Your unwritten changes were kept as the set (Before second \d{8}T\d{6}Z)\.", status)
        self.assertIsNotNone(m, status)
        kept = m.group(1)

        self.open_sets()
        rows = self.set_rows()
        self.assertEqual([r[0] for r in rows], [kept])
        self.assertTrue(rows[0][1].endswith(" · 2 wavetables"), rows[0][1])
        # Nothing unwritten now: loading asks nothing.
        self.row_button(kept, "Load").click()
        p.wait(lambda: p.lists() == [["Saw", "Pad"], [], []], "the kept lists")
        self.assertIsNone(p.box())
        self.assertEqual(self.w.call_faults(), [])
        p.no_alert()


if __name__ == "__main__":
    unittest.main()
