# SPDX-License-Identifier: GPL-3.0-or-later
"""Rows as a hand moves and plays them, in the real window with the real
service over USB (a plugin folder chosen with Browse): drags with the real
pointer that Escape cancels, drags that scroll the page at the window's
edges, and the layout while a row plays. One session; its steps run in
order and each leaves the window as the next expects it."""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import page_support as ps  # noqa: E402
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.actions.action_builder import ActionBuilder  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

ps.skip_unless_available()

LISTS = [["Alpha", "Beta", "Gamma"], ["Delta", "Epsilon"], ["Zeta", "Eta"]]
STANDARD = (1220, 980)
# Narrower than 960 px the cards stack in one column, taller than this window.
NARROW = (940, 640)

# What a drag leaves behind while it runs.
DRAG_MARKS = "return document.querySelectorAll('.ghost, .drop-above, .drop-below, .dragging').length"

# The first row of a list wholly in view, away from the edges where a drag
# scrolls (-1 for none).
IN_VIEW = """
return [...document.querySelectorAll('#lists [data-list="' + arguments[0] + '"] .slot')].findIndex(r => {
  const box = r.getBoundingClientRect();
  return box.top >= 60 && box.bottom <= window.innerHeight - 60;
});
"""

# The page's boxes that a row's playing must leave where they are: every
# row and its parts, each card, and what stands below the lists.
BOXES = """
const boxes = {};
const put = (key, e) => {
  const r = e.getBoundingClientRect();
  boxes[key] = [r.left, r.top + window.scrollY, r.width, r.height].map(v => Math.round(v * 100) / 100);
};
document.querySelectorAll('#lists .list-card').forEach(card => {
  put('card ' + card.dataset.list, card);
  card.querySelectorAll('.slot').forEach((row, i) => {
    put('row ' + card.dataset.list + '.' + i, row);
    for (const part of ['handle', 'name', 'play', 'thumb', 'remove']) {
      const e = row.querySelector('.' + part);
      if (e) put(part + ' ' + card.dataset.list + '.' + i, e);
    }
  });
});
for (const id of ['message', 'write', 'write-bar', 'write-heading']) put(id, document.getElementById(id));
return boxes;
"""


class RowsOverUsb(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="zb-page-rows-")
        cls.folder = ps.make_plugin_folder(os.path.join(cls.tmp, "drive"))
        ps.Tables(cls.tmp).fill(cls.folder, LISTS)
        cls.w = ps.PageWindow().__enter__()
        cls.p = ps.Page(cls.w)
        cls.p.browse_to(cls.folder)

    @classmethod
    def tearDownClass(cls):
        cls.w.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def row(self, list_number, slot):
        return self.p.all(f'#lists [data-list="{list_number}"] .slot')[slot]

    def move_to(self, point):
        """Moves the pressed pointer to a viewport point, in small steps."""
        actions = ActionBuilder(self.p.d)
        for _ in range(3):
            actions.pointer_action.move_to_location(*point)
        actions.perform()

    def resize(self, size):
        p = self.p
        p.d.set_window_size(*size)
        p.wait(lambda: p.js("return window.innerWidth") <= size[0] and
               abs(p.js("return window.innerWidth") - size[0]) < 40, f"the window {size[0]} px wide")

    # -- 1 -----------------------------------------------------------------------

    def test_1_escape_cancels_a_drag(self):
        p = self.p
        before = p.service_names()
        message = p.message()
        self.assertEqual(p.lists(), LISTS)
        cases = [("within its list", 0, 2, lambda: p.point_in(self.row(0, 0), "upper")),
                 ("onto another list", 0, 0, lambda: p.point_in(self.row(1, 1), "lower")),
                 ("onto an empty row", 2, 1, lambda: p.point_in(self.row(1, 5)))]
        for what, list_number, slot, target in cases:
            with self.subTest(drag=what):
                p.press_handle(list_number, slot, target())
                self.assertEqual(p.js("return document.querySelectorAll('.ghost').length"), 1)
                self.assertEqual(p.js("return document.querySelectorAll('.drop-above, .drop-below').length"), 1)
                ActionChains(p.d).send_keys(Keys.ESCAPE).perform()
                p.wait(lambda: p.js(DRAG_MARKS) == 0, "the ghost, the drop line and the dimmed row to go")
                # The pointer, still pressed, goes on moving: no line comes
                # back, and the release moves nothing.
                self.move_to(target())
                self.assertEqual(p.js(DRAG_MARKS), 0)
                p.release()
                self.assertEqual(p.lists(), before)
                self.assertEqual(p.service_names(), before)
                self.assertFalse(p.library()["dirty"])
                self.assertFalse(p.shown("dirty"))
                self.assertEqual(p.message(), message)

        # The next drag works as ever.
        p.drag(0, 2, p.point_in(self.row(0, 0), "upper"))
        p.wait(lambda: p.lists()[0] == ["Gamma", "Alpha", "Beta"], "the row moved to the top")
        self.assertEqual(p.service_names(), p.lists())

    # -- 2 -----------------------------------------------------------------------

    def test_2_a_drag_at_the_windows_edge_scrolls_the_page(self):
        p = self.p
        scroll = "return [window.scrollY, document.documentElement.scrollHeight - window.innerHeight]"
        self.resize(NARROW)
        try:
            p.wait(lambda: len(set(p.js("return [...document.querySelectorAll('#lists .list-card')]"
                                        ".map(c => c.getBoundingClientRect().left)"))) == 1,
                   "the cards in one column")
            p.js("window.scrollTo(0, 0)")
            bottom = p.js(scroll)[1]
            self.assertGreater(bottom, 600, "the page is not much taller than the window")
            # The row's way and back: down into USER 3 out of sight below,
            # then from there up into USER 1 out of sight above.
            cases = [("down", (0, 0), 2, "bottom", lambda y: y >= bottom),
                     ("up", (2, 1), 0, "top", lambda y: y <= 0)]
            for what, source, into, edge, reached in cases:
                with self.subTest(way=what):
                    names = p.lists()
                    moving = names[source[0]][source[1]]
                    handle = p.row_part(*source, "handle")
                    p.js("arguments[0].scrollIntoView({block: 'center'})", handle)
                    self.assertEqual(p.js(IN_VIEW, into), -1, f"a row of USER {into + 1} is in view already")
                    start = p.js(scroll)[0]
                    height = p.js("return window.innerHeight")
                    p.press_handle(*source, (p.point_in(handle)[0], 3 if edge == "top" else height - 3))
                    p.wait(lambda: p.js(scroll)[0] != start, f"the page to scroll at the {edge} edge")
                    p.wait(lambda: reached(p.js(scroll)[0]), f"the page scrolled to its {edge}")
                    self.assertEqual(p.js("return document.querySelectorAll('.ghost').length"), 1)
                    # Onto the upper half of a row of the list now in view:
                    # before it, or at the list's end for an empty row.
                    slot = p.js(IN_VIEW, into)
                    self.assertGreaterEqual(slot, 0, f"no row of USER {into + 1} in view")
                    self.move_to(p.point_in(self.row(into, slot), "upper"))
                    self.assertEqual(p.js("return document.querySelectorAll('#lists [data-list=\"' + arguments[0] +"
                                          "'\"] :is(.drop-above, .drop-below)').length", into), 1)
                    p.release()
                    expected = [list(n) for n in names]
                    expected[source[0]].remove(moving)
                    expected[into].insert(min(slot, len(expected[into])), moving)
                    p.wait(lambda: p.lists() == expected, f"{moving} moved {what} into USER {into + 1}")
                    self.assertEqual(p.service_names(), expected)
                    self.assertEqual(p.js(DRAG_MARKS), 0)
        finally:
            self.resize(STANDARD)

    # -- 3 -----------------------------------------------------------------------

    def test_3_playing_a_row_moves_nothing(self):
        p = self.p
        play = p.row_part(0, 1, "play")

        # Measured while the row sounds: its position control stands in its
        # sub line's place. A sounding lasts two seconds; a busy machine may
        # miss it, and then it is played again.
        def playing_boxes():
            if play.get_attribute("aria-pressed") != "true":
                play.click()
            return p.js("const row = arguments[0].closest('.slot');"
                        "if (!row.querySelector('.position') || !row.querySelector('.sub').hidden) return null;"
                        + BOXES, play)

        # Side by side and stacked in one column.
        for size in [STANDARD, NARROW]:
            with self.subTest(width=size[0]):
                self.resize(size)
                try:
                    before = p.js(BOXES)
                    during = p.wait(playing_boxes, "the row playing, its position control shown")
                    moved = {k: (before[k], during[k]) for k in before if before[k] != during.get(k)}
                    self.assertEqual(moved, {})
                    self.assertEqual(set(during), set(before))
                    # Pressed again, it stops (or has ended by itself meanwhile).
                    if play.get_attribute("aria-pressed") == "true":
                        play.click()
                    p.wait(lambda: play.get_attribute("aria-pressed") == "false", "the row stopped")
                    p.wait(lambda: not p.all("#lists .position"), "the position control to go")
                    self.assertEqual(p.js(BOXES), before)
                    self.assertNotIn("can't be played", p.message()[0])
                finally:
                    self.resize(STANDARD)


if __name__ == "__main__":
    unittest.main(verbosity=2)
