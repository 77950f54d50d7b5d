# SPDX-License-Identifier: GPL-3.0-or-later
"""The pane "Your sounds" in the real window with the real service over USB:
a folder chosen through the folder dialog, its files with their frames and
pictures, a file that can't be read greyed with why, a subfolder and back,
a file dragged onto a list, Enter and Alt+2, playing, and axe-core on the
pane. One session; its steps run in order."""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import page_support as ps  # noqa: E402
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.actions.action_builder import ActionBuilder  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

ps.skip_unless_available()

STANDARD = (1220, 980)
LOW = (1220, 600)
WIDE = (1700, 1100)

# What the pane shows of each file: its name and the line below it.
ROWS = """
return [...document.querySelectorAll('#sounds-list .sound')].map(r => {
  const name = r.querySelector('.sound-name, .sound-open');
  const sub = r.querySelector('.sub');
  return [name.textContent, sub ? sub.textContent : '', r.classList.contains('unreadable'),
          Boolean(r.querySelector('img') && !r.querySelector('img').hidden)];
});
"""

# No file's frames are being asked for, nor wait to be.
SETTLED = "const s = state.sounds; return s.asking === 0 && s.waiting.length === 0"


class Browse(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="zb-page-browse-")
        cls.folder = ps.make_plugin_folder(os.path.join(cls.tmp, "drive"))
        ps.Tables(cls.tmp).fill(cls.folder, [["Alpha"], ["Gamma", "Delta"], []])
        cls.sounds = os.path.join(cls.tmp, "My Sounds")
        os.makedirs(os.path.join(cls.sounds, "Pads"))
        ps.make_wav(os.path.join(cls.sounds, "Bell.wav"), frames=3)
        ps.make_wav(os.path.join(cls.sounds, "Air.wav"), frames=1, wave="square")
        ps.make_wav(os.path.join(cls.sounds, "Pads", "Soft.wav"), frames=2, wave="sawtooth")
        with open(os.path.join(cls.sounds, "Broken.wav"), "w") as f:
            f.write("not a wavetable\n")
        with open(os.path.join(cls.sounds, "notes.txt"), "w") as f:
            f.write("not listed\n")
        # A link to a WAV outside the chosen folder: listed, never read.
        os.makedirs(os.path.join(cls.tmp, "elsewhere"))
        ps.make_wav(os.path.join(cls.tmp, "elsewhere", "Secret.wav"), frames=2)
        os.symlink(os.path.join(cls.tmp, "elsewhere", "Secret.wav"), os.path.join(cls.sounds, "Out.wav"))
        cls.w = ps.PageWindow().__enter__()
        cls.p = ps.Page(cls.w)
        cls.p.browse_to(cls.folder)

    @classmethod
    def tearDownClass(cls):
        ps.close_case(cls)

    def rows(self):
        return self.p.js(ROWS)

    def row(self, name):
        for r in self.p.all("#sounds-list .sound.file"):
            if r.get_attribute("data-name") == name:
                return r
        raise AssertionError(f"{name} is not in the pane")

    def resize(self, size):
        p = self.p
        p.d.set_window_size(*size)
        p.wait(lambda: p.js("return window.innerWidth") <= size[0] and
               abs(p.js("return window.innerWidth") - size[0]) < 40, f"the window {size[0]} px wide")

    def boxes(self):
        return self.p.js("const box = id => document.getElementById(id).getBoundingClientRect();"
                         "const l = box('lists'), s = box('sounds');"
                         "return {lists: [l.left, l.top, l.right, l.bottom, l.width], sounds: [s.left, s.top]};")

    def assert_accessible(self, what):
        found = self.p.axe("#sounds")
        self.assertEqual(found, [], f"axe-core finds on {what}:\n  " + "\n  ".join(found))

    def test_1_choose_a_folder(self):
        p, w = self.p, self.w
        self.assertEqual(p.text("sounds-where"), "No folder chosen")
        self.assert_accessible("the pane with no folder")
        # A low window: the pane stands below the lists, out of view.
        self.resize(LOW)
        w.answer_dialogs({"folder": self.sounds})
        p.click("sounds-choose")
        p.wait(lambda: len(self.rows()) == 5, "the folder's files")
        self.assertEqual(w.asked()[-1]["folder"], "Choose a folder of your sounds")
        self.assertEqual(p.text("sounds-where"), "My Sounds")
        # Nothing is read of a file below the window's edge.
        p.wait(lambda: p.js(SETTLED), "the rows in view read")
        below = p.js("return [...document.querySelectorAll('#sounds-list .sound.file')]"
                     ".filter(r => r.getBoundingClientRect().top >= window.innerHeight)"
                     ".map(r => Boolean(r.dataset.asked))")
        self.assertTrue(below, "no row below the window's edge")
        self.assertNotIn(True, below)
        p.js("document.getElementById('sounds').scrollIntoView()")
        p.wait(lambda: all(r[1].strip() for r in self.rows()[1:]), "every file's frames or reason")
        rows = self.rows()
        self.assertEqual([r[0] for r in rows], ["Pads/", "Air.wav", "Bell.wav", "Broken.wav", "Out.wav"])
        self.assertEqual(rows[1][1:], ["1 frames", False, True])
        self.assertEqual(rows[2][1:], ["3 frames", False, True])
        self.assertTrue(rows[3][2], "Broken.wav is greyed")
        self.assertFalse(rows[3][3], "Broken.wav has no picture")
        self.assertIn("WAV", rows[3][1])
        self.assertEqual(rows[4][1:], ["It leads outside the chosen folder.", True, False])
        self.assertEqual(self.row("Broken.wav").find_element(By.CSS_SELECTOR, ".sound-name").get_attribute(
            "aria-disabled"), "true")
        # No path reaches the pane.
        self.assertFalse(self.tmp in p.js("return document.getElementById('sounds').outerHTML"),
                         "a path in the pane")
        self.assert_accessible("the pane with a folder")

    def test_2_beside_the_lists_where_there_is_room(self):
        # At the standard width the lists keep their width and the pane
        # stands below them; a wider window has it beside them.
        self.resize(STANDARD)
        below = self.boxes()
        self.assertGreaterEqual(below["sounds"][1], below["lists"][3])
        self.resize(WIDE)
        beside = self.boxes()
        self.assertGreaterEqual(beside["sounds"][0], beside["lists"][2])
        self.assertLess(beside["sounds"][1], beside["lists"][3])
        self.assertGreaterEqual(beside["lists"][4], below["lists"][4])

    def test_3_into_a_folder_and_back(self):
        p = self.p
        p.all("#sounds-list .sound.folder .sound-open")[0].click()
        p.wait(lambda: [r[0] for r in self.rows()] == ["..", "Soft.wav"], "the folder Pads")
        self.assertEqual(p.text("sounds-where"), "My Sounds / Pads")
        p.wait(lambda: self.rows()[1][1] == "2 frames", "Soft.wav's frames")
        self.assertEqual(p.js("return document.activeElement.textContent"), "..")
        self.assert_accessible("a folder inside the chosen one")
        p.all("#sounds-list .sound.up .sound-open")[0].click()
        p.wait(lambda: [r[0] for r in self.rows()] == ["Pads/", "Air.wav", "Bell.wav", "Broken.wav", "Out.wav"],
               "the chosen folder again")
        self.assertEqual(p.text("sounds-where"), "My Sounds")

    def test_4_drag_onto_a_list(self):
        p = self.p
        p.wait(lambda: self.rows()[2][1] == "3 frames", "Bell.wav's frames")
        name = self.row("Bell.wav").find_element(By.CSS_SELECTOR, ".sound-name")
        target = p.all('#lists [data-list="1"] .slot.filled')[0]
        p.js("arguments[0].scrollIntoView({block: 'center'})", name)
        x, y = p.point_in(name)
        actions = ActionBuilder(p.d)
        actions.pointer_action.move_to_location(x, y).pointer_down()
        for step in range(1, 9):
            tx, ty = p.point_in(target, "lower")
            actions.pointer_action.move_to_location(int(x + (tx - x) * step / 8), int(y + (ty - y) * step / 8))
        actions.perform()
        p.wait(lambda: p.js("return document.querySelectorAll('.ghost, .drop-below').length") >= 2,
               "the ghost and the drop mark")
        p.release()
        p.wait(lambda: p.lists()[1] == ["Gamma", "Bell", "Delta"], f"Bell between Gamma and Delta ({p.message()})")
        self.assertEqual(p.message(), ["Added to USER 2: Bell.", False])
        self.assertEqual(p.js("return document.querySelectorAll('.ghost, .drop-below, .drop-files, .dragging')"
                              ".length"), 0)

    def test_5_keys_add(self):
        p = self.p
        name = self.row("Air.wav").find_element(By.CSS_SELECTOR, ".sound-name")
        p.js("arguments[0].focus()", name)
        p.keys(Keys.ENTER)
        p.wait(lambda: p.lists()[0] == ["Alpha", "Air"], "Air at the end of USER 1")
        self.assertEqual(p.message(), ["Added to USER 1: Air.", False])
        p.js("arguments[0].focus()", self.row("Air.wav").find_element(By.CSS_SELECTOR, ".sound-name"))
        ActionChains(p.d).key_down(Keys.ALT).send_keys("2").key_up(Keys.ALT).perform()
        p.wait(lambda: p.lists()[1] == ["Gamma", "Bell", "Delta", "Air"], "Air at the end of USER 2")
        # A file that can't be read is not added.
        before = p.lists()
        p.js("arguments[0].focus()", self.row("Broken.wav").find_element(By.CSS_SELECTOR, ".sound-name"))
        p.keys(Keys.ENTER)
        self.assertEqual(p.lists(), before)
        self.assertEqual(p.service_names(), before)

    def test_6_play(self):
        p = self.p
        play = self.row("Bell.wav").find_element(By.CSS_SELECTOR, ".play")
        self.assertEqual(play.get_attribute("aria-label"), "Play Bell.wav")
        play.click()
        p.wait(lambda: play.get_attribute("aria-pressed") == "true", "Bell.wav playing")
        p.wait(lambda: p.js("return Boolean(state.sounds.play && state.sounds.play.voice)"), "its voice")
        position = self.row("Bell.wav").find_element(By.CSS_SELECTOR, "input.position")
        self.assertEqual(position.get_attribute("max"), "2")
        self.assertEqual(position.get_attribute("aria-label"), "Position in Bell.wav")
        self.assert_accessible("the pane with a file playing")
        play.click()
        p.wait(lambda: play.get_attribute("aria-pressed") == "false", "Bell.wav to stop")
        self.assertEqual(self.row("Bell.wav").find_elements(By.CSS_SELECTOR, "input.position"), [])
        self.assertFalse(p.message()[1], p.message()[0])

    def test_7_many_files_page_by_page(self):
        # Only the rows scrolled into view are read; the next names come as
        # the end of the rows comes into view.
        p, w = self.p, self.w
        many = os.path.join(self.tmp, "Many")
        os.makedirs(many)
        one = ps.make_wav(os.path.join(many, "a 000.wav"), frames=1)
        with open(one, "rb") as f:
            data = f.read()
        for k in range(1, 450):
            with open(os.path.join(many, f"a {k:03}.wav"), "wb") as f:
                f.write(data)
        w.answer_dialogs({"folder": many})
        p.click("sounds-choose")
        p.wait(lambda: p.text("sounds-where") == "Many", "the folder Many")
        p.js("document.getElementById('sounds-list').scrollIntoView({block: 'end'})")
        settled = SETTLED + " && document.querySelectorAll('#sounds-list .sound[data-asked]').length > 0"
        p.wait(lambda: p.js(settled), "the rows in view read")
        drawn = len(p.all("#sounds-list .sound.file"))
        asked = len(p.all("#sounds-list .sound[data-asked]"))
        self.assertEqual(drawn, 200)
        self.assertLess(asked, 40)
        self.assertEqual(self.rows()[0][1], "1 frames")
        to_end = ("const l = document.getElementById('sounds-list'); l.scrollIntoView({block: 'end'}); "
                  "l.scrollTop = l.scrollHeight")
        for want in (400, 450):
            p.js(to_end)
            p.wait(lambda: len(p.all("#sounds-list .sound.file")) == want, f"{want} rows")
        p.js(to_end)
        p.wait(lambda: p.js(settled) and self.rows()[-1][1] == "1 frames", "the last rows read")
        self.assertEqual(self.rows()[-1][0], "a 449.wav")
        self.assertLess(len(p.all("#sounds-list .sound[data-asked]")), 120)
        self.assert_accessible("the pane scrolled through a long folder")


if __name__ == "__main__":
    unittest.main(verbosity=2)
