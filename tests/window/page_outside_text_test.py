# SPDX-License-Identifier: GPL-3.0-or-later
"""Text from outside in the real window with the real service: an MPC drive
(loop-mounted where only the program sees it) whose mount point is one long
path without a space, holding wavetables whose names another tool wrote.
One session; its steps run in order."""

import os
import re
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import page_support as ps  # noqa: E402
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

ps.skip_unless_available(loop=True)

# The mount point: long, without a space, and with characters that steer
# a terminal and the direction of text.
DRIVE = "/media/MPC\u202e\x1b" + "W" * 180
DRIVE_SHOWN = "/media/MPC\\u202e\\x1b" + "W" * 180
FOLDER = DRIVE + "/VST2 Plugins/" + ps.PLUGIN
FOLDER_SHOWN = DRIVE_SHOWN + "/VST2 Plugins/" + ps.PLUGIN

# Names another tool wrote on the MPC, and how the page shows them: as the
# console does, with the line and paragraph separators and the marks of
# direction escaped too.
USER1 = [
    ("Bell\x07Ring", "Bell\\x07Ring"),
    ("Red\x1b[31mX", "Red\\x1b[31mX"),
    ("Car\rriage", "Car\\rriage"),
    ("Tab\tbed", "Tab\\tbed"),
    ("Next\u0085Line", "Next\\u0085Line"),
    ("Line\u2028Sep", "Line\\u2028Sep"),
    ("Para\u2029Sep", "Para\\u2029Sep"),
    ("\u202etxt.exe", "\\u202etxt.exe"),
    ("Iso\u2067late\u2069", "Iso\\u2067late\\u2069"),
    ("Del\x7fete", "Del\\x7fete"),
]
USER2 = [
    ("Mark\u200fRTL", "Mark\\u200fRTL"),
    ("Arabic\u061cmark", "Arabic\\u061cmark"),
    ("SUPER SAW STACK", "SUPER SAW STACK"),
    ("WWWWWWWWWWWWWWW", "WWWWWWWWWWWWWWW"),
]
HIDDEN = re.compile("[\0-\x1f\x7f-\x9f\u061c\u200e\u200f\u2028-\u202e\u2066-\u2069]")

# Whether the element's content stays inside its own box and the page
# keeps the window's width.
FITS = """
const e = arguments[0];
const r = e.getBoundingClientRect();
return {inside: e.scrollWidth <= e.clientWidth, right: r.right <= innerWidth,
        page: document.documentElement.scrollWidth <= innerWidth};
"""
FITTING = {"inside": True, "right": True, "page": True}

# Where a part of the element's text is drawn: the box around its
# characters, wherever the text's direction put them.
WHERE = """
const [e, part] = arguments;
const nodes = [];
const walk = document.createTreeWalker(e, NodeFilter.SHOW_TEXT);
while (walk.nextNode()) nodes.push(walk.currentNode);
const at = offset => {
  for (const n of nodes) {
    if (offset <= n.length) return [n, offset];
    offset -= n.length;
  }
};
const from = e.textContent.indexOf(part);
if (from < 0) return null;
const range = document.createRange();
range.setStart(...at(from));
range.setEnd(...at(from + part.length));
const r = range.getBoundingClientRect();
return {left: r.left, right: r.right};
"""


def write_names(folder, names):
    """Gives the wavetables on the device these names ({slot id: name}),
    as another tool could: bytes in, bytes out, so no line end is changed."""
    path = ps.names_file(folder)
    with open(path, "rb") as f:
        lines = f.read().split(b"\n")
    for slot_id, name in names.items():
        lines = [(slot_id + "\t" + name).encode() if line.startswith(slot_id.encode() + b"\t") else line
                 for line in lines]
    with open(path, "wb") as f:
        f.write(b"\n".join(lines))


class OutsideText(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="zb-page-outside-")
        content = os.path.join(cls.tmp, "drive")
        folder = ps.make_plugin_folder(content)
        ps.Tables(cls.tmp).fill(folder, [["One%02d" % i for i in range(len(USER1))],
                                         ["Two%02d" % i for i in range(len(USER2))], []])
        names = {f"U1-{i + 1:02d}": name for i, (name, _) in enumerate(USER1)}
        names.update({f"U2-{i + 1:02d}": name for i, (name, _) in enumerate(USER2)})
        write_names(folder, names)
        image = ps.make_drive_image(os.path.join(cls.tmp, "mpc.img"), content)
        cls.files = os.path.join(cls.tmp, "files")
        os.makedirs(cls.files)
        cls.w = ps.PageWindow(drives=[(image, DRIVE)]).__enter__()
        cls.p = ps.Page(cls.w)

    @classmethod
    def tearDownClass(cls):
        cls.w.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def fits(self, element_id):
        return self.p.js(FITS, self.p.el(element_id))

    def where(self, element_id, part):
        return self.p.js(WHERE, self.p.el(element_id), part)

    def isolated(self, css):
        """The texts of the elements that css finds, each isolated from the
        text around it."""
        return self.p.js("return [...document.querySelectorAll(arguments[0])]"
                         ".filter(e => getComputedStyle(e).unicodeBidi === 'isolate').map(e => e.textContent)", css)

    def no_hidden_characters(self, element_id, by_line=False):
        """The element shows none of the characters that steer text, but
        for the line feeds between its lines."""
        text = self.p.text(element_id)
        for line in text.split("\n") if by_line else [text]:
            self.assertIsNone(HIDDEN.search(line), (element_id, line))

    # -- 1 -----------------------------------------------------------------------

    def test_1_the_connection_screen(self):
        p = self.p
        p.wait(lambda: p.text("lead").startswith("Your MPC was found: "), "the lead naming the folder")
        self.assertEqual(p.text("lead"), "Your MPC was found: " + FOLDER_SHOWN + ". Choose how to connect.")
        self.assertEqual(self.isolated("#lead strong"), [FOLDER_SHOWN])
        # A long path wraps inside the card.
        self.assertEqual(self.fits("lead"), FITTING)
        self.assertLessEqual(p.rect(p.all(".connect-card")[0])["width"], 640)

        p.click("mode-usb")
        p.wait(p.on_manager, "the manager")
        self.assertEqual(p.text("conn-line"), "USB: " + FOLDER_SHOWN)
        self.assertEqual(self.isolated("#conn-line bdi"), [FOLDER_SHOWN])
        self.assertEqual(p.el("conn-line").get_attribute("title"), "USB: \u2068" + FOLDER_SHOWN + "\u2069")

    # -- 2 -----------------------------------------------------------------------

    def test_2_names_in_the_rows(self):
        p = self.p
        # Stored as the MPC gave them.
        self.assertEqual(p.service_names()[:2], [[n for n, _ in USER1], [n for n, _ in USER2]])
        self.assertEqual(p.lists()[:2], [[s for _, s in USER1], [s for _, s in USER2]])
        self.assertEqual(self.isolated("#lists .name bdi"), [s for _, s in USER1 + USER2])
        self.no_hidden_characters("lists")
        for slot, (name, seen) in enumerate(USER1):
            with self.subTest(name=seen):
                for part, label in [("handle", "Move "), ("play", "Play "), ("remove", "Remove ")]:
                    self.assertEqual(p.row_part(0, slot, part).get_attribute("aria-label"), label + seen)
        # Renaming starts from the name as it is.
        p.row_part(0, 1, "name").click()
        p.wait(lambda: "rename" in p.js("return document.activeElement.className"), "the name field")
        self.assertEqual(p.d.switch_to.active_element.get_attribute("value"), USER1[1][0])
        self.assertEqual(p.d.switch_to.active_element.get_attribute("aria-label"), "New name for " + USER1[1][1])
        p.keys(Keys.ESCAPE)
        p.wait(lambda: not p.all("#lists input"), "the field to go")
        self.assertEqual(p.service_names()[0][1], USER1[1][0])

    # -- 3 -----------------------------------------------------------------------

    def test_3_names_on_the_message_line(self):
        p, w = self.p, self.w
        # The name that turned the line around: moved down by a key.
        p.js("arguments[0].focus()", p.row_part(0, 7, "handle"))
        ActionChains(p.d).key_down(Keys.ALT).send_keys(Keys.ARROW_DOWN).key_up(Keys.ALT).perform()
        seen = USER1[7][1]
        p.wait(lambda: p.message()[0].startswith("Moved"), "the move's message")
        self.assertEqual(p.message(), ["Moved " + seen + " to USER 1, slot 9.", False])
        self.assertEqual(self.isolated("#message bdi"), [seen])
        moved, name, rest = (self.where("message", t) for t in ("Moved", "txt.exe", "to USER 1"))
        self.assertLess(moved["right"], name["left"])
        self.assertLess(name["right"], rest["left"])

        # A file whose name holds control characters: the service's sentence
        # about it, escaped and isolated.
        bad = os.path.join(self.files, "bad\x1b\u202e.wav")
        with open(bad, "w") as f:
            f.write("not a wav file")
        w.answer_dialogs({"files": [bad]})
        p.all('#lists [data-list="2"] .add')[0].click()
        p.wait(lambda: p.message()[0].startswith("Not added"), "the failure")
        text, failed = p.message()
        self.assertTrue(text.startswith("Not added: bad\\x1b\\u202e.wav: "), text)
        self.assertTrue(failed)
        self.assertEqual(self.isolated("#message bdi"), [text[len("Not added: "):]])
        self.no_hidden_characters("message")

    # -- 4 -----------------------------------------------------------------------

    def test_4_a_write(self):
        p, w = self.p, self.w
        w.listen("write")
        p.click("write")
        title, text, _ = p.wait_box()
        self.assertEqual(title, "Wavetables written")
        self.assertIn(FOLDER_SHOWN, text)
        self.no_hidden_characters("box-text")
        # The long path wraps inside the box.
        self.assertEqual(self.fits("box-text"), FITTING)
        self.assertEqual(self.fits("box"), FITTING)
        p.close_box()

        # One line in the log for each line written, however the names end lines.
        lines = [e["line"] for e in w.events("write") if e["line"]]
        self.assertIn("Writing to " + FOLDER, lines)
        self.assertIn("USER 1 slot 6: " + USER1[5][0], lines)
        log = p.text("log").split("\n")
        self.assertEqual(len(log), len(lines))
        self.assertIn("Writing to " + FOLDER_SHOWN, log)
        self.assertIn("USER 1 slot 6: " + USER1[5][1], log)
        self.no_hidden_characters("log", by_line=True)
        self.assertEqual(p.service_names()[0][:2], [USER1[0][0], USER1[1][0]])

        # A file name without a space: the message line wraps it.
        long_name = os.path.join(self.files, "X" * 200 + ".wav")
        with open(long_name, "w") as f:
            f.write("not a wav file")
        w.answer_dialogs({"files": [long_name]})
        p.all('#lists [data-list="1"] .add')[0].click()
        p.wait(lambda: p.message()[0].startswith("Not added: X"), "the failure on the message line")
        self.assertEqual(self.fits("message"), FITTING)


    # -- 5 -----------------------------------------------------------------------

    def test_5_whole_names_at_the_standard_width_and_cut_ones_told(self):
        p = self.p
        names = "return [...document.querySelectorAll('#lists [data-list=\"1\"] .name')].map(b => ({" \
                "text: b.textContent, title: b.title, cut: b.scrollWidth > b.clientWidth, " \
                "hint: document.getElementById(b.getAttribute('aria-describedby')).textContent}))"
        self.assertEqual(p.d.get_window_size(), {"width": 1220, "height": 980})
        rows = p.js(names)
        self.assertEqual([r["text"] for r in rows], [s for _, s in USER2])
        for row in rows:
            with self.subTest(name=row["text"]):
                self.assertEqual((row["cut"], row["title"], row["hint"]), (False, "Click to rename", "Click to rename"))

        # Narrower, the widest name is cut: its tooltip and its accessible
        # name give it whole, the hint still after it.
        widest = USER2[3][1]
        p.d.set_window_size(1000, 980)
        try:
            p.wait(lambda: p.js(names)[3]["cut"], "the widest name cut")
            p.wait(lambda: p.js(names)[3]["title"] == widest + "\nClick to rename", "the cut name's tooltip")
            self.assertEqual(p.row_part(1, 3, "name").accessible_name, widest)
            self.assertEqual(p.js(names)[3]["hint"], "Click to rename")
        finally:
            p.d.set_window_size(1220, 980)
        p.wait(lambda: not p.js(names)[3]["cut"], "the widest name whole again")
        p.wait(lambda: p.js(names)[3]["title"] == "Click to rename", "the tooltip back to the hint alone")

if __name__ == "__main__":
    unittest.main(verbosity=2)
