# SPDX-License-Identifier: GPL-3.0-or-later
"""The page's additions beyond the dialogs, in the real window with the real
service: WAV files dropped onto the lists (synthesised drop events carrying
File objects), rows moved with Alt and the arrow keys, and a wavetable played
(rendered offline). One session; its steps run in order."""

import base64
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import page_support as ps  # noqa: E402
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

ps.skip_unless_available()

USER1 = ["Saw %02d" % i for i in range(1, 11)]
FULL = "USER 1 is full (ten wavetables): remove one first"
SAFE_LEVEL = 0.25  # -12 dBFS
C3 = 261.6256      # the MPC's C3: MIDI note 60

# Drags files over the point and drops them there, as the web view does for
# files from the file manager: what the page marked while they were over it,
# and whether it took the dragover and the drop.
DROP = """
const [files, x, y, drop] = arguments;
const dt = new DataTransfer();
for (const [name, data] of files) {
  dt.items.add(new File([Uint8Array.from(atob(data), c => c.charCodeAt(0))], name));
}
const under = document.elementFromPoint(x, y);
const fire = type => !under.dispatchEvent(new DragEvent(type, {dataTransfer: dt, clientX: x, clientY: y,
                                                                 bubbles: true, cancelable: true}));
fire('dragenter');
const overTaken = fire('dragover');
const marks = [...document.querySelectorAll('#lists .drop-above, #lists .drop-below')].map(r =>
  [r.closest('.list-card').dataset.list, r.dataset.slot || 'empty',
   r.classList.contains('drop-above') ? 'above' : 'below']);
const cards = [...document.querySelectorAll('#lists .drop-files')].map(c => c.dataset.list);
window.__zbCards = document.querySelector('#lists .list-card');
const dropTaken = drop ? fire('drop') : fire('dragleave');
return {overTaken, marks, cards, dropTaken};
"""

RENDER = """
const [id, safe] = arguments;
const done = arguments[arguments.length - 1];
loadTable(id).then(table => {
  const rate = 44100;
  const ctx = new OfflineAudioContext(1, rate * 3, rate);
  startVoice(ctx, table, 0, 0.05);
  return ctx.startRendering().then(buffer => {
    const x = buffer.getChannelData(0);
    let first = -1, last = -1, peak = 0, above = 0;
    for (let i = 0; i < x.length; i++) {
      const a = Math.abs(x[i]);
      if (a > 1e-6) { if (first < 0) first = i; last = i; }
      peak = Math.max(peak, a);
      if (a > safe) above++;
    }
    const maxIn = (from, to) => { let m = 0; for (let i = from; i < to; i++) m = Math.max(m, Math.abs(x[i])); return m; };
    const from = first + Math.round(0.25 * rate), to = last - Math.round(0.25 * rate);
    let crossings = 0;
    for (let i = from + 1; i < to; i++) if ((x[i - 1] < 0) !== (x[i] < 0)) crossings++;
    const ms = Math.round(rate / 1000);
    done({frames: table.frames, samples: table.samples.length, rate, length: x.length, first, last, peak, above,
          perSecond: crossings / ((to - from) / rate),
          start: [Math.abs(x[first]), maxIn(first, first + 2 * ms)],
          end: [Math.abs(x[last]), maxIn(last - 2 * ms, last + 1)],
          middle: maxIn(from, from + 20 * ms)});
  });
}).catch(e => done(String(e)));
"""


class Extras(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        ps.open_drop_case(cls, "zb-page-extras-", [USER1, ["Gamma", "Delta", "Epsilon"], []], {
            # One sine cycle per frame.
            "Sine.wav": dict(frames=1, freq=21.533203125),
            "Pad.wav": dict(frames=3, channels=2),
            "Bell.wav": dict(frames=2, wave="square"),
        })

    @classmethod
    def tearDownClass(cls):
        ps.close_case(cls)

    def drop(self, names, point, drop=True):
        files = []
        for name in names:
            with open(self.paths[name], "rb") as f:
                files.append([name, base64.b64encode(f.read()).decode()])
        return self.p.js(DROP, files, point[0], point[1], drop)

    def row(self, list_number, slot):
        return self.p.all(f'#lists [data-list="{list_number}"] .slot')[slot]

    def redrawn(self):
        """Whether the cards were drawn anew since the last drop or key."""
        return not self.p.js("return window.__zbCards === document.querySelector('#lists .list-card')")

    def alt(self, list_number, slot, key):
        p = self.p
        handle = p.row_part(list_number, slot, "handle")
        p.js("arguments[0].focus(); window.__zbCards = document.querySelector('#lists .list-card')", handle)
        ActionChains(p.d).key_down(Keys.ALT).send_keys(key).key_up(Keys.ALT).perform()

    def focused_row(self):
        return self.p.js("const a = document.activeElement; const r = a.closest('.slot');"
                         "return [a.className, r && r.closest('.list-card').dataset.list, r && r.dataset.slot]")

    # -- 1 -----------------------------------------------------------------------

    def test_1_drops(self):
        p, w = self.p, self.w
        p.wait(lambda: p.lists()[0] == USER1, "the lists")

        # Onto the empty USER 3: marked while over it, then in the order dropped.
        got = self.drop(["Sine.wav", "Pad.wav", "notes.txt"], p.point_in(p.all('#lists [data-list="2"] h3')[0]))
        self.assertEqual((got["overTaken"], got["marks"], got["cards"], got["dropTaken"]),
                         (True, [["2", "empty", "above"]], ["2"], True))
        p.wait(lambda: p.message()[0].startswith("Added"), "the added texts")
        self.assertEqual(p.lists()[2], ["Sine", "Pad"])
        rows = p.library()["lists"][2]
        self.assertTrue(rows[1]["note"])
        text, failed = p.message()
        head = "Added to USER 3: Sine, Pad (" + rows[1]["note"] + "). Not added: notes.txt: "
        self.assertTrue(text.startswith(head), text)
        self.assertTrue(failed)
        self.assertEqual(p.js("return document.querySelectorAll('.drop-above, .drop-below, .drop-files').length"), 0)
        # The dialog says the same of the same file.
        w.answer_dialogs({"files": [self.paths["notes.txt"]]})
        p.all('#lists [data-list="2"] .add')[0].click()
        p.wait(lambda: p.message()[0].startswith("Not added"), "the dialog's texts")
        self.assertEqual(p.message(), ["Not added: notes.txt: " + text[len(head):], True])

        # Onto a row: its lower half after it, its upper half before it.
        got = self.drop(["Sine.wav", "Pad.wav"], p.point_in(self.row(1, 0), "lower"))
        self.assertEqual((got["marks"], got["cards"]), ([["1", "0", "below"]], ["1"]))
        p.wait(lambda: len(p.lists()[1]) == 5, "the drop after the first row")
        self.assertEqual(p.lists()[1], ["Gamma", "Sine", "Pad", "Delta", "Epsilon"])
        got = self.drop(["Bell.wav"], p.point_in(self.row(1, 0), "upper"))
        self.assertEqual(got["marks"], [["1", "0", "above"]])
        p.wait(lambda: len(p.lists()[1]) == 6, "the drop before the first row")
        self.assertEqual(p.lists()[1], ["Bell", "Gamma", "Sine", "Pad", "Delta", "Epsilon"])
        self.assertEqual(p.message(), ["Added to USER 2: Bell.", False])
        self.assertEqual(p.lists(), p.service_names())

        # Onto a full list: the full-list text for each file.
        got = self.drop(["Sine.wav", "Pad.wav"], p.point_in(self.row(0, 4), "lower"))
        p.wait(lambda: p.message()[0].startswith("Not added"), "the full list's texts")
        self.assertEqual(p.message(), ["Not added: Sine.wav: " + FULL + "; Pad.wav: " + FULL, True])
        self.assertEqual(p.lists()[0], USER1)

        # Anywhere else: taken from the web view, and nothing happens.
        before, message = p.lists(), p.message()
        for point in [p.point_in(p.el("manager-heading")), p.point_in(p.el("write")), (5, 5)]:
            with self.subTest(point=point):
                got = self.drop(["Sine.wav"], point)
                self.assertEqual((got["overTaken"], got["marks"], got["cards"], got["dropTaken"]),
                                 (True, [], [], True))
                self.assertFalse(self.redrawn())
                self.assertEqual((p.lists(), p.message()), (before, message))
        self.assertEqual(p.service_names(), before)

        # Files only over a list, never dropped: the marks go when they leave.
        got = self.drop(["Sine.wav"], p.point_in(self.row(1, 2), "upper"), drop=False)
        self.assertEqual(got["marks"], [["1", "2", "above"]])
        p.wait(lambda: not p.all("#lists .drop-above, #lists .drop-files"), "the marks to go")

        # Still the program's own page.
        self.assertEqual(p.js("return document.URL"), "app://main/index.html")
        self.assertTrue(p.on_manager())
        self.assertEqual(p.service_names(), before)

    # -- 2 -----------------------------------------------------------------------

    def test_2_keyboard_moves(self):
        p = self.p
        start = p.lists()
        self.assertEqual(start[1], ["Bell", "Gamma", "Sine", "Pad", "Delta", "Epsilon"])
        steps = [
            ((1, 0, Keys.ARROW_DOWN), ["Gamma", "Bell"], ("1", "1"), "Moved Bell to USER 2, slot 2."),
            ((1, 1, Keys.ARROW_UP), ["Bell", "Gamma"], ("1", "0"), "Moved Bell to USER 2, slot 1."),
            ((1, 0, Keys.ARROW_RIGHT), None, ("2", "2"), "Moved Bell to USER 3, slot 3."),
            ((2, 2, Keys.ARROW_LEFT), None, ("1", "5"), "Moved Bell to USER 2, slot 6."),
        ]
        for key, head, focus, message in steps:
            with self.subTest(key=key):
                self.alt(*key)
                p.wait(lambda: p.message()[0] == message, message)
                if head:
                    self.assertEqual(p.lists()[1][:2], head)
                self.assertEqual(self.focused_row(), ["handle", *focus])
                self.assertEqual(p.lists(), p.service_names())
        self.assertEqual(p.lists()[1], ["Gamma", "Sine", "Pad", "Delta", "Epsilon", "Bell"])
        self.assertEqual(p.lists()[2], ["Sine", "Pad"])

        # At the ends, and plain arrows: nothing is called, nothing moves.
        now, message = p.lists(), p.message()
        for list_number, slot, key, alt in [(1, 0, Keys.ARROW_UP, True), (1, 5, Keys.ARROW_DOWN, True),
                                            (0, 3, Keys.ARROW_LEFT, True), (2, 0, Keys.ARROW_RIGHT, True),
                                            (1, 0, Keys.ARROW_DOWN, False), (1, 2, Keys.ARROW_RIGHT, False)]:
            with self.subTest(list=list_number, slot=slot, key=key, alt=alt):
                if alt:
                    self.alt(list_number, slot, key)
                else:
                    handle = p.row_part(list_number, slot, "handle")
                    p.js("arguments[0].focus(); window.__zbCards = document.querySelector('#lists .list-card')",
                         handle)
                    ActionChains(p.d).send_keys(key).perform()
                p.w.call("Library")  # a call the key made would have been answered first
                self.assertFalse(self.redrawn())
                self.assertEqual((p.lists(), p.message()), (now, message))
                self.assertEqual(self.focused_row(), ["handle", str(list_number), str(slot)])

        # Into a full list: the service's message.
        self.alt(1, 0, Keys.ARROW_LEFT)
        p.wait(lambda: p.message()[1], "the full list's message")
        self.assertEqual(p.message(), ["USER 1 is full (ten wavetables)", True])
        self.assertEqual(p.service_names(), now)

    # -- 3 -----------------------------------------------------------------------

    def test_3_play(self):
        p, w = self.p, self.w
        for bad in ["../x", "0123456789abcdef", "", "ABCDEF0123456789"]:
            self.assertEqual(w.call("Samples", bad), "")

        sine = p.library()["lists"][2][0]
        self.assertEqual(sine["name"], "Sine")
        got = p.d.execute_async_script(RENDER, sine["id"], SAFE_LEVEL)
        self.assertIsInstance(got, dict, got)
        self.assertEqual((got["frames"], got["samples"]), (1, 2048))
        rate = got["rate"]
        self.assertLessEqual(got["above"], 0)
        self.assertLessEqual(got["peak"], SAFE_LEVEL)
        self.assertGreater(got["peak"], 0.1)
        # About two seconds, and over before the render's end.
        self.assertTrue(1.8 <= (got["last"] - got["first"]) / rate <= 2.2, got)
        self.assertLess(got["last"], got["length"] - rate // 2)
        # The pitch: a sine crosses zero twice a cycle.
        self.assertAlmostEqual(got["perSecond"] / 2, C3, delta=C3 * 0.005)
        # Faded in and out: the first and last 2 ms stay well below the level
        # reached in the middle.
        self.assertGreater(got["middle"], 0.9 * got["peak"])
        for edge in ("start", "end"):
            self.assertLess(got[edge][0], 0.01, edge)
            self.assertLess(got[edge][1], 0.3 * got["peak"], edge)

        # The buttons: one row sounds at a time, pressing again stops it.
        play = lambda l, s: p.row_part(l, s, "play")  # noqa: E731
        pressed = lambda l, s: play(l, s).get_attribute("aria-pressed")  # noqa: E731
        self.assertEqual(play(2, 1).get_attribute("aria-label"), "Play Pad")
        self.assertEqual(p.all("#lists .position"), [])
        play(2, 1).click()
        p.wait(lambda: pressed(2, 1) == "true", "Pad playing")
        slider = p.row_part(2, 1, "position")
        self.assertTrue(p.js("return arguments[0].closest('.slot').querySelector('.sub').hidden", slider))
        self.assertEqual((slider.get_attribute("aria-label"), slider.get_attribute("max")), ("Position in Pad", "2"))
        p.js("arguments[0].value = '1.5'; arguments[0].dispatchEvent(new Event('input'))", slider)
        play(1, 0).click()
        p.wait(lambda: pressed(1, 0) == "true", "Gamma playing")
        self.assertEqual(pressed(2, 1), "false")
        self.assertEqual([e.get_attribute("aria-label") for e in p.all("#lists .position")], ["Position in Gamma"])
        play(1, 0).click()
        p.wait(lambda: pressed(1, 0) == "false", "Gamma stopped")
        self.assertEqual(p.all("#lists .position"), [])
        self.assertNotIn("can't be played", p.message()[0])
        # The position chosen stays for the next time.
        play(2, 1).click()
        p.wait(lambda: pressed(2, 1) == "true", "Pad playing again")
        self.assertEqual(p.row_part(2, 1, "position").get_attribute("value"), "1.5")
        play(2, 1).click()
        p.wait(lambda: pressed(2, 1) == "false", "Pad stopped")


if __name__ == "__main__":
    unittest.main(verbosity=2)
