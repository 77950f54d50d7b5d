"""Text from outside in the real window with the real service: an MPC drive
(loop-mounted where only the program sees it) whose mount point is one long
path without a space, holding wavetables whose names another tool wrote.
One session; its steps run in order."""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import page_support as ps  # noqa: E402

ps.skip_unless_available(loop=True)

DRIVE = "/media/MPC" + "W" * 180
FOLDER = DRIVE + "/VST2 Plugins/" + ps.PLUGIN

# Whether the element's content stays inside its own box and the page
# keeps the window's width.
FITS = """
const e = arguments[0];
const r = e.getBoundingClientRect();
return {inside: e.scrollWidth <= e.clientWidth, right: r.right <= innerWidth,
        page: document.documentElement.scrollWidth <= innerWidth};
"""
FITTING = {"inside": True, "right": True, "page": True}


class OutsideText(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="zb-page-outside-")
        content = os.path.join(cls.tmp, "drive")
        folder = ps.make_plugin_folder(content)
        ps.Tables(cls.tmp).fill(folder, [["Saw", "Sine"], [], []])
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

    # -- 1 -----------------------------------------------------------------------

    def test_1_a_long_path_wraps_on_the_connection_screen(self):
        p = self.p
        p.wait(lambda: p.text("lead").startswith("Your MPC was found: "), "the lead naming the folder")
        self.assertIn(FOLDER, p.text("lead"))
        self.assertEqual(self.fits("lead"), FITTING)
        card = p.all(".connect-card")[0]
        self.assertLessEqual(p.rect(card)["width"], 640)

        p.click("mode-usb")
        p.wait(p.on_manager, "the manager")

    # -- 2 -----------------------------------------------------------------------

    def test_2_a_long_path_wraps_in_the_message_box_and_line(self):
        p, w = self.p, self.w
        p.click("write")
        title, text, _ = p.wait_box()
        self.assertEqual(title, "Wavetables written")
        self.assertIn(FOLDER, text)
        self.assertEqual(self.fits("box-text"), FITTING)
        self.assertEqual(self.fits("box"), FITTING)
        p.close_box()

        long_name = os.path.join(self.files, "X" * 200 + ".wav")
        with open(long_name, "w") as f:
            f.write("not a wav file")
        w.answer_dialogs({"files": [long_name]})
        p.all('#lists [data-list="1"] .add')[0].click()
        p.wait(lambda: p.message()[0].startswith("Not added: "), "the failure on the message line")
        self.assertEqual(self.fits("message"), FITTING)


if __name__ == "__main__":
    unittest.main(verbosity=2)
