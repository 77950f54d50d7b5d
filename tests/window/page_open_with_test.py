# SPDX-License-Identifier: GPL-3.0-or-later
"""Files opened with the program, as a file manager's "Open with" starts it
(each file an argument): the connection screen names them, and those that
can't be opened; once the MPC is connected a dialog offers them, asking
which list, and they are imported as dropped files are. Real WAV files made
by sox, the real window."""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import page_support as ps  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

ps.skip_unless_available()


class OpenWith(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="zb-open-with-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.files = os.path.join(self.tmp, "files")
        os.makedirs(self.files)

    def plugin(self, lists):
        folder = ps.make_plugin_folder(os.path.join(self.tmp, "drive"))
        ps.Tables(self.tmp).fill(folder, lists)
        return folder

    def wav(self, name, **how):
        return ps.make_wav(os.path.join(self.files, name), **how)

    @staticmethod
    def offer(p):
        """What the open dialog shows: its files, its note on files not
        opened, and each list's choice (label, checked, disabled)."""
        return p.js("""
            const d = document.getElementById('opened-dialog');
            const note = document.getElementById('opened-unreadable');
            return {files: [...d.querySelectorAll('#opened-files li')].map(li => li.textContent),
                    unreadable: note.hidden ? '' : note.textContent,
                    choices: [...d.querySelectorAll('#opened-choices label')].map(l => {
                        const input = l.querySelector('input');
                        return [l.textContent, input.checked, input.disabled];
                    })};""")

    def test_two_wavs_are_added_to_user_2_and_a_missing_file_is_named(self):
        folder = self.plugin([["Alpha"], ["Gamma"], []])
        sine = self.wav("Sine.wav", frames=1)
        pad = self.wav("Pad.wav", frames=3, channels=2)
        gone = os.path.join(self.files, "Gone.wav")
        with ps.PageWindow(args=[sine, pad, gone]) as w:
            p = ps.Page(w)
            # Told on the connection screen; offered only once connected,
            # since the connection puts the MPC's wavetables in the lists.
            p.wait(lambda: p.shown("opened-note"), "the note on the opened files")
            self.assertEqual(p.text("opened-note"),
                             "You opened 2 files: Sine.wav, Pad.wav. Once your MPC is connected, choose the list to "
                             f"add them to. Not opened: {gone}: there is no such file.")
            self.assertFalse(p.dialog_open("opened-dialog"))

            p.browse_to(folder)
            p.wait(lambda: p.dialog_open("opened-dialog"), "the offer of the opened files")
            self.assertEqual(self.offer(p), {
                "files": ["Sine.wav", "Pad.wav"],
                "unreadable": f"Not opened: {gone}: there is no such file.",
                "choices": [["USER 1 (9 free)", True, False], ["USER 2 (9 free)", False, False],
                            ["USER 3 (10 free)", False, False]]})
            found = p.axe("#opened-dialog")
            self.assertEqual(found, [], "axe-core on the offer:\n  " + "\n  ".join(found))

            p.all('#opened-choices input[value="1"]')[0].click()
            p.click("opened-add")
            p.wait(lambda: not p.dialog_open("opened-dialog"), "the offer to close")
            p.wait(lambda: p.lists()[1] == ["Gamma", "Sine", "Pad"], "the files at the end of USER 2")
            self.assertEqual(p.lists(), [["Alpha"], ["Gamma", "Sine", "Pad"], []])
            self.assertEqual(p.service_names(), [["Alpha"], ["Gamma", "Sine", "Pad"], []])
            # The drop's texts: the note on the stereo file, the missing one named.
            text, failed = p.message()
            self.assertEqual(text, "Added to USER 2: Sine, Pad (2 channels mixed to mono). "
                                   "Not added: Gone.wav: there is no such file")
            self.assertTrue(failed)
            self.assertEqual(p.focused(), "manager-heading")

            # Offered once: the service has nothing more to offer or add.
            self.assertEqual(w.call("OpenedFiles"), {"files": [], "unreadable": []})
            with self.assertRaises(ps.harness.BridgeError) as caught:
                w.call("AddOpened", 2)
            self.assertEqual(str(caught.exception), "The files you opened were added already.")
            self.assertEqual(p.service_names(), [["Alpha"], ["Gamma", "Sine", "Pad"], []])

    def test_escape_cancels_and_after_a_double_dash_a_name_with_a_dash_is_a_file(self):
        full = [f"Wave {i}" for i in range(10)]
        folder = self.plugin([full, [], []])
        self.wav("-dash.wav", frames=1)
        # Relative to the folder the program starts in, as a shell passes it.
        here = os.getcwd()
        os.chdir(self.files)
        self.addCleanup(os.chdir, here)
        with ps.PageWindow(args=["--", "-dash.wav"]) as w:
            p = ps.Page(w)
            p.wait(lambda: p.shown("opened-note"), "the note on the opened file")
            self.assertEqual(p.text("opened-note"), "You opened 1 file: -dash.wav. Once your MPC is connected, "
                                                    "choose the list to add it to.")
            p.browse_to(folder)
            p.wait(lambda: p.dialog_open("opened-dialog"), "the offer of the opened file")
            # A full list can't be chosen; the first with room is.
            self.assertEqual(self.offer(p), {
                "files": ["-dash.wav"], "unreadable": "",
                "choices": [["USER 1 (full)", False, True], ["USER 2 (10 free)", True, False],
                            ["USER 3 (10 free)", False, False]]})
            self.assertEqual(p.js("return document.activeElement.value"), "1", "the choice made has the focus")
            p.keys(Keys.ESCAPE)
            p.wait(lambda: not p.dialog_open("opened-dialog"), "Escape to close the offer")
            self.assertEqual(p.focused(), "manager-heading")
            self.assertEqual(p.service_names(), [full, [], []])
            self.assertEqual(w.call("OpenedFiles"), {"files": [os.path.join(self.files, "-dash.wav")],
                                                     "unreadable": []})


if __name__ == "__main__":
    unittest.main()
