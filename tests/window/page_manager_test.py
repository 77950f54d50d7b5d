# SPDX-License-Identifier: GPL-3.0-or-later
"""The page in the real window with the real service, over USB: plugin
folders on this computer chosen with Browse (the folder dialog answered from
the test's file). One session; its steps run in order and each leaves the
window as the next expects it."""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import page_support as ps  # noqa: E402
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

ps.skip_unless_available()

ERROR_COLOUR = "rgb(255, 122, 162)"
SUCCESS_COLOUR = "rgb(155, 231, 167)"
USER1 = ["Saw %02d" % i for i in range(1, 11)]


def sub_line(row):
    return f"{row['frames']} frames" + (f" · {row['note']}" if row["note"] else "")


class ManagerOverUsb(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="zb-page-manager-")
        tables = ps.Tables(cls.tmp)
        cls.folders = {}
        for name, lists in [("none", [[], [], []]), ("one", [["Solo"], [], []]),
                            ("seven", [["A1", "A2", "A3"], ["B1", "B2", "B3", "B4"], []]),
                            ("main", [USER1, ["Gamma", "Delta", "Epsilon"], []])]:
            folder = ps.make_plugin_folder(os.path.join(cls.tmp, "drives", name))
            if any(lists):
                tables.fill(folder, lists)
            cls.folders[name] = folder
        # Names another tool could have written on the MPC.
        ps.rename_on_device(cls.folders["main"], "U2-02", "<img src=x onerror=alert(1)>")
        ps.rename_on_device(cls.folders["main"], "U2-03", "<b>bold</b>")
        cls.tables = tables
        cls.w = ps.PageWindow().__enter__()
        cls.p = ps.Page(cls.w)

    @classmethod
    def tearDownClass(cls):
        cls.w.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def wait_message(self, what="a message"):
        return self.p.wait(lambda: self.p.message()[0] and self.p.message(), what)


    # -- 1 -----------------------------------------------------------------------

    def test_1_connection_screen_then_an_empty_plugin_folder(self):
        p = self.p
        self.assertEqual(p.d.title, "ZOLT Borva Wavetable Manager")
        p.wait(lambda: p.text("lead"), "the lead text")
        self.assertEqual(p.text("lead"),
                         "Connect your MPC to this computer and put it into Controller Mode, or use the network.")
        self.assertEqual([p.shown(i) for i in ("usb-panel", "ssh-panel", "install-panel")], [False] * 3)
        self.assertEqual(p.el("mode-usb").get_attribute("aria-pressed"), "true")
        self.assertEqual(p.el("mode-ssh").get_attribute("aria-pressed"), "false")

        # Tab goes through the controls in reading order.
        p.js("document.activeElement.blur()")
        order = []
        for _ in range(2):
            p.keys(Keys.TAB)
            order.append(p.focused())
        self.assertEqual(order, ["mode-usb", "mode-ssh"])

        p.click("mode-usb")
        p.wait(lambda: p.shown("usb-panel"), "the USB panel")
        self.assertEqual(p.text("busy"), "")
        self.assertIn("Your MPC was not found.", p.el("usb-panel").get_attribute("textContent"))
        self.assertEqual([li.get_attribute("textContent") for li in p.all("#usb-panel li")],
                         ["Connect your MPC to this PC.", "Put your MPC into Controller Mode.",
                          "If the plugin folder is not automatically found by the app, click Browse.",
                          "Locate the ZOLT - VST - ZOLT Borva folder within your VST2 Plugins folder."])

        folder = self.folders["none"]
        p.browse_to(folder)
        self.assertEqual(self.w.asked()[-1]["folder"], "Choose the ZOLT - VST - ZOLT Borva folder")
        self.assertEqual(p.message(), ["No user wavetables on your MPC yet: click Add to start.", False])
        self.assertEqual(p.text("conn-line"), "USB: " + folder)
        # The path set apart by the isolate marks, as the tooltip is plain text.
        self.assertEqual(p.el("conn-line").get_attribute("title"), "USB: \u2068" + folder + "\u2069")
        numbers = ["%02d" % k for k in range(1, 11)]
        for n in range(3):
            self.assertEqual(p.card(n), {"count": "0 / 10", "add": False, "addLabel": f"Add wavetables to USER {n + 1}",
                                         "empty": 10, "numbers": numbers})
        self.assertFalse(p.shown("dirty"))
        self.assertFalse(p.shown("log"))
        # The numbers come from the service with the view.
        self.assertEqual([e.get_attribute("textContent") for e in p.all(".explain p")],
                         ["ZOLT Borva supports 3 user lists, each containing up to 10 wavetables, for a maximum "
                          "total of 30.",
                          "Wavetable names can contain up to 15 characters.",
                          "Supported wavetable formats include 16-bit, 24-bit, and 32-bit WAV files.",
                          "Each wavetable frame contains 2,048 samples, with a maximum of 256 frames per wavetable."])

    # -- 2 -----------------------------------------------------------------------

    def test_2_add_cancelled_failed_and_mixed(self):
        p, w = self.p, self.w
        add = lambda n: p.all(f'#lists [data-list="{n}"] .add')[0]  # noqa: E731

        w.answer_dialogs({"cancel": True})
        add(0).click()
        p.wait(lambda: p.message() == ["", False], "the message line cleared")
        self.assertEqual(w.asked()[-1], {"files": "Add wavetables to USER 1"})

        broken = os.path.join(self.tmp, "broken.wav")
        with open(broken, "w") as f:
            f.write("not a wav file")
        missing = os.path.join(self.tmp, "missing.wav")
        w.answer_dialogs({"files": [broken, missing]})
        add(0).click()
        text, failed = self.wait_message("the failures")
        self.assertTrue(text.startswith("Not added: broken.wav: "), text)
        self.assertIn("; missing.wav: ", text)
        self.assertNotIn("Added", text)
        self.assertTrue(failed)
        self.assertEqual(p.color("message"), ERROR_COLOUR)
        self.assertEqual(p.lists(), [[], [], []])

        pad = ps.make_wav(os.path.join(self.tmp, "Pad.wav"), frames=3, channels=2)
        sine = ps.make_wav(os.path.join(self.tmp, "Sine.wav"), frames=1)
        w.answer_dialogs({"files": [pad, broken, sine]})
        add(1).click()
        p.wait(lambda: p.message()[0].startswith("Added"), "the added texts")
        rows = p.library()["lists"][1]
        self.assertEqual([r["name"] for r in rows], ["Pad", "Sine"])
        self.assertTrue(rows[0]["note"])  # two channels mixed to mono
        added = [r["name"] + (f" ({r['note']})" if r["note"] else "") for r in rows]
        text, failed = p.message()
        self.assertEqual(text, "Added to USER 2: " + ", ".join(added) + ". Not added: broken.wav: " +
                         text.split("Not added: broken.wav: ", 1)[1])
        self.assertTrue(failed)
        self.assertEqual(p.lists(), [[], ["Pad", "Sine"], []])
        self.assertEqual([e.get_attribute("textContent") for e in p.all('#lists [data-list="1"] .sub')],
                         [sub_line(r) for r in rows])
        self.assertEqual(p.card(1)["count"], "2 / 10")
        self.assertTrue(p.shown("dirty"))

    # -- 3 -----------------------------------------------------------------------

    def test_3_change_mpc_asks_first_then_a_write(self):
        p, w = self.p, self.w
        question = ["Changes not written",
                    "Your changes haven't been written to your MPC. Change MPC anyway? (They will be kept as a set.)",
                    ["Cancel", "Change MPC"]]
        p.click("change-mpc")
        self.assertEqual(p.wait_box(), question)
        self.assertTrue(p.js("return document.getElementById('box').contains(document.activeElement)"))
        p.close_box("box-cancel")
        self.assertTrue(p.on_manager())
        self.assertIsNotNone(p.library()["conn"])

        p.el("change-mpc").send_keys(Keys.ENTER)
        self.assertEqual(p.wait_box(), question)
        p.keys(Keys.ESCAPE)
        p.wait(lambda: p.box() is None, "the box to close")
        self.assertTrue(p.on_manager())
        self.assertEqual(p.focused(), "change-mpc")
        self.assertIsNotNone(p.library()["conn"])

        # A write: its log, and the next box has OK alone.
        w.listen("write")
        p.click("write")
        title, text, buttons = p.wait_box()
        self.assertEqual((title, buttons), ("Wavetables written", ["OK"]))
        self.assertTrue(text)
        self.assertEqual(p.text("write-status"), "Done")
        self.assertEqual(p.color("write-status"), SUCCESS_COLOUR)
        lines = p.text("log").split("\n")
        self.assertEqual(lines, [e["line"] for e in w.events("write") if e["line"]])
        self.assertNotIn("", lines)
        self.assertTrue(lines[0].startswith("Writing to "), lines[0])
        self.assertEqual(lines[-1], "Done.")
        self.assertEqual(p.js("return document.querySelector('#write-bar > div').style.width"), "100%")
        p.close_box()
        self.assertFalse(p.el("write").get_attribute("disabled"))
        p.wait(lambda: not p.shown("dirty"), "the dirty notice to go")
        self.assertEqual(ps.read_names(self.folders["none"]), {"U2-01": "Pad", "U2-02": "Sine"})

        # Written: Change MPC asks nothing.
        p.change_mpc()
        self.assertIsNone(p.box())
        self.assertEqual([p.shown(i) for i in ("usb-panel", "ssh-panel", "install-panel")], [False] * 3)
        self.assertIsNone(p.library()["conn"])

    # -- 4 -----------------------------------------------------------------------

    def test_4_found_messages(self):
        p = self.p
        for name, text in [("one", "1 wavetable read from your MPC."), ("seven", "7 wavetables read from your MPC.")]:
            with self.subTest(folder=name):
                p.browse_to(self.folders[name])
                self.assertEqual(p.message(), [text, False])
                p.change_mpc()

    # -- 5 -----------------------------------------------------------------------

    def test_5_a_full_list_thumbnails_and_names_as_text(self):
        p = self.p
        p.browse_to(self.folders["main"])
        self.assertEqual(p.message(), ["13 wavetables read from your MPC.", False])
        self.assertEqual(p.card(0)["count"], "10 / 10")
        self.assertTrue(p.card(0)["add"])
        self.assertEqual(p.card(0)["empty"], 0)
        self.assertEqual(p.card(2)["count"], "0 / 10")
        self.assertEqual(p.card(2)["empty"], 10)
        self.assertEqual(p.lists(), p.service_names())
        html = p.lists()[1][1:]
        self.assertEqual(html, ["<img src=x oner", "<b>bold</b>"])

        p.wait(lambda: p.js("return [...document.querySelectorAll('#lists .thumb img')]"
                            ".every(i => !i.hidden && i.src.startsWith('data:image/png;base64,') && i.complete"
                            " && i.naturalWidth > 0)"), "every thumbnail")
        # Nothing came from anywhere but the page and the service.
        self.assertEqual(p.js("return performance.getEntriesByType('resource')"
                              ".map(e => e.name).filter(n => !n.startsWith('data:'))"), [])
        # The names made no element of their own, and nothing ran.
        self.assertEqual(p.js("return document.querySelectorAll('#lists img').length"), 13)
        self.assertEqual(p.js("return document.querySelectorAll('#lists b').length"), 0)
        p.no_alert()
        self.assertEqual(p.row_part(1, 1, "handle").get_attribute("aria-label"), "Move <img src=x oner")
        self.assertEqual(p.row_part(1, 2, "remove").get_attribute("aria-label"), "Remove <b>bold</b>")

        # Narrower than 960 px, the cards stack in one column.
        lefts = "return [...document.querySelectorAll('#lists .list-card')].map(c => c.getBoundingClientRect().left)"
        self.assertEqual(len(set(p.js(lefts))), 3)
        size = p.d.get_window_size()
        p.d.set_window_size(940, size["height"])
        try:
            p.wait(lambda: len(set(p.js(lefts))) == 1, "the cards in one column")
        finally:
            p.d.set_window_size(size["width"], size["height"])
        p.wait(lambda: len(set(p.js(lefts))) == 3, "the cards side by side again")

    # -- 6 -----------------------------------------------------------------------

    def test_6_drags(self):
        p = self.p
        before = p.service_names()
        row = lambda l, s: p.all(f'#lists [data-list="{l}"] .slot')[s]  # noqa: E731

        # Onto itself and onto the row below's upper half: nothing is called,
        # so the library stays clean.
        for target in [p.point_in(row(1, 0), "lower"), p.point_in(row(1, 1), "upper"),
                       p.point_in(p.el("manager-heading"))]:
            with self.subTest(target=target):
                p.drag(1, 0, target)
                self.assertEqual(p.lists(), before)
                self.assertFalse(p.library()["dirty"])

        # While dragging: a floating copy, the row dimmed, the line above the target.
        p.press_handle(1, 2, p.point_in(row(1, 0), "upper"))
        self.assertEqual(p.js("return document.querySelectorAll('.ghost').length"), 1)
        self.assertEqual(p.js("return getComputedStyle(arguments[0]).opacity", row(1, 2)), "0.35")
        self.assertIn("drop-above", row(1, 0).get_attribute("class"))
        p.release()
        p.wait(lambda: p.lists()[1] == [before[1][2], before[1][0], before[1][1]], "the row moved to the top")
        self.assertEqual(p.js("return document.querySelectorAll('.ghost, .drop-above, .drop-below, .dragging')"
                              ".length"), 0)
        self.assertEqual(p.message(), ["", False])
        self.assertTrue(p.shown("dirty"))
        names = p.lists()[1]

        # Onto the upper half of the row above: up by one.
        p.drag(1, 1, p.point_in(row(1, 0), "upper"))
        p.wait(lambda: p.lists()[1] == [names[1], names[0], names[2]], "a move up by one")
        names = p.lists()[1]

        # Onto another list's header, then onto its empty row: the end of it.
        p.drag(1, 0, p.point_in(p.all('#lists [data-list="2"] .list-head h3')[0]))
        p.wait(lambda: p.lists()[2] == [names[0]], "a move to USER 3")
        p.drag(1, 0, p.point_in(row(2, 6)))
        p.wait(lambda: p.lists()[2] == [names[0], names[1]], "a move to the end of USER 3")
        self.assertEqual(p.lists(), p.service_names())

        # Onto a full list: the service's message, nothing moves.
        now = p.lists()
        p.drag(2, 0, p.point_in(row(0, 4), "lower"))
        self.assertEqual(self.wait_message("the full list's message"), ["USER 1 is full (ten wavetables)", True])
        self.assertEqual(p.lists(), now)
        self.assertEqual(p.service_names(), now)

        # The keyboard's way: Alt and the arrow keys on the handle.
        p.js("arguments[0].focus()", p.row_part(0, 0, "handle"))
        ActionChains(p.d).key_down(Keys.ALT).send_keys(Keys.ARROW_DOWN).key_up(Keys.ALT).perform()
        p.wait(lambda: p.lists()[0][:2] == [now[0][1], now[0][0]], "a move down by key")
        self.assertEqual(p.js("return document.activeElement.closest('.slot').dataset.slot"), "1")

    # -- 7 -----------------------------------------------------------------------

    def test_7_renames(self):
        p = self.p
        names = p.lists()
        dirty_before = p.library()["dirty"]

        def start(slot):
            p.row_part(0, slot, "name").click()
            p.wait(lambda: "rename" in p.js("return document.activeElement.className"), "the name field")
            return p.d.switch_to.active_element

        field = start(0)
        self.assertEqual(field.get_attribute("value"), names[0][0])
        self.assertEqual(p.js("const e = document.activeElement; return [e.selectionStart, e.selectionEnd]"),
                         [0, len(names[0][0])])
        field.send_keys("x" * 20)
        self.assertEqual(field.get_attribute("value"), "x" * 15)
        field.send_keys(Keys.ESCAPE)
        p.wait(lambda: not p.all("#lists input"), "the field to go")
        self.assertEqual(p.lists(), names)
        self.assertEqual(p.focused(), "name")

        for typed in ["", "   "]:
            with self.subTest(typed=typed):
                field = start(0)
                if typed == "":
                    field.send_keys(Keys.ENTER)  # the same name
                else:
                    field.send_keys(Keys.CONTROL, "a")
                    field.send_keys(typed + Keys.ENTER)
                p.wait(lambda: not p.all("#lists input"), "the field to go")
                self.assertEqual(p.service_names(), names)
        self.assertEqual(p.library()["dirty"], dirty_before)

        field = start(0)
        field.send_keys(Keys.CONTROL, "a")
        field.send_keys("  <i>Lead<i>  " + Keys.ENTER)
        p.wait(lambda: p.lists()[0][0] == "<i>Lead<i>", "the new name")
        self.assertEqual(p.service_names()[0][0], "<i>Lead<i>")
        self.assertEqual(p.js("return document.querySelectorAll('#lists i').length"), 0)
        self.assertEqual(p.focused(), "name")

        # Leaving the field keeps what was typed.
        field = start(1)
        field.send_keys(Keys.CONTROL, "a")
        field.send_keys("Blurred")
        p.el("manager-heading").click()
        p.wait(lambda: p.service_names()[0][1] == "Blurred", "the name kept on leaving the field")
        p.wait(lambda: p.lists()[0][1] == "Blurred", "the name drawn")

    # -- 8 -----------------------------------------------------------------------

    def test_8_remove_and_write_to_the_folder(self):
        p = self.p
        count = len(p.lists()[0])
        gone = p.lists()[0][3]
        p.row_part(0, 3, "remove").click()
        p.wait(lambda: len(p.lists()[0]) == count - 1, "the removal")
        self.assertNotIn(gone, p.lists()[0])
        self.assertFalse(p.card(0)["add"])
        self.assertEqual(p.card(0)["empty"], 1)

        self.w.listen("write")
        p.click("write")
        p.close_box()
        lines = p.text("log").split("\n")
        self.assertNotIn("", lines)
        expected = {f"U{l + 1}-{s + 1:02d}": name for l, names in enumerate(p.service_names())
                    for s, name in enumerate(names)}
        self.assertEqual(ps.read_names(self.folders["main"]), expected)
        self.assertFalse(p.library()["dirty"])

    # -- 8b ----------------------------------------------------------------------

    def test_8b_a_writes_status_ends_with_the_next_change(self):
        p, w = self.p, self.w
        wav = ps.make_wav(os.path.join(self.tmp, "Later.wav"), frames=1)
        library = w.env["ZOLT_BORVA_WM_DIR"]

        def write():
            p.click("write")
            p.close_box()
            p.wait(lambda: not p.shown("dirty"), "the write to end clean")
            self.assertEqual(p.text("write-status"), "Done")

        def mark_cards():
            p.js("window.__zbCards = document.querySelector('#lists .list-card')")

        def redrawn():
            return p.js("return window.__zbCards !== document.querySelector('#lists .list-card')")

        # An Add whose dialog is cancelled changes nothing: the outcome stays.
        write()
        mark_cards()
        w.answer_dialogs({"cancel": True})
        p.all('#lists [data-list="2"] .add')[0].click()
        p.wait(redrawn, "the lists drawn after the cancelled Add")
        self.assertEqual(p.text("write-status"), "Done")
        self.assertFalse(p.shown("dirty"))

        def move():
            p.js("arguments[0].focus()", p.row_part(0, 0, "handle"))
            ActionChains(p.d).key_down(Keys.ALT).send_keys(Keys.ARROW_DOWN).key_up(Keys.ALT).perform()

        def rename():
            p.row_part(0, 1, "name").click()
            p.wait(lambda: "rename" in p.js("return document.activeElement.className"), "the name field")
            field = p.d.switch_to.active_element
            field.send_keys(Keys.CONTROL, "a")
            field.send_keys("Renamed" + Keys.ENTER)

        def add():
            w.answer_dialogs({"files": [wav]})
            p.all('#lists [data-list="2"] .add')[0].click()

        edits = [("a move", move), ("a rename", rename), ("a removal", lambda: p.row_part(0, 2, "remove").click()),
                 ("an Add", add), ("a change by a console command",
                                   lambda: harness.add_to_library(library, 3, wav))]
        for what, edit in edits:
            with self.subTest(edit=what):
                write()
                self.assertEqual(p.js("return document.querySelector('#write-bar > div').style.width"), "100%")
                edit()
                p.wait(lambda: p.shown("dirty"), "the dirty notice after " + what)
                p.wait(lambda: p.text("write-status") == "", "the write's status to clear after " + what)
                self.assertEqual(p.js("return document.querySelector('#write-bar > div').style.width"), "0%")
        self.assertEqual(p.lists(), p.service_names())

    # -- 9 -----------------------------------------------------------------------

    def test_9_a_failed_write(self):
        p = self.p
        os.remove(os.path.join(self.folders["main"], "Plugin Skins", "user_slots.json"))
        p.row_part(1, 0, "remove").click()
        p.wait(lambda: p.shown("dirty"), "the dirty notice")
        p.click("write")
        title, text, buttons = p.wait_box()
        self.assertEqual((title, buttons), ("Not written", ["OK"]))
        self.assertTrue(text)
        self.assertEqual(p.text("write-status"), "Not written")
        self.assertEqual(p.color("write-status"), ERROR_COLOUR)
        p.close_box()
        self.assertFalse(p.el("write").get_attribute("disabled"))
        self.assertTrue(p.shown("dirty"))

        # A failed write's status ends with the next change too.
        p.row_part(0, 0, "remove").click()
        p.wait(lambda: p.text("write-status") == "", "the failed write's status to clear")
        self.assertTrue(p.shown("dirty"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
