# SPDX-License-Identifier: GPL-3.0-or-later
"""The page in the real window with the real service, over SSH: the
simulated MPC with ZOLT Borva 1.4.2 and two wavetables, and a download page
offering 1.5.0. One session; its steps run in order."""

import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import page_support as ps  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

ps.skip_unless_available()

MPC_FOLDER = "/storage/VST2 Plugins/" + ps.PLUGIN
SSH_WARNING = ("Network (SSH) mode should only be used on a secure private network, where you are in control of "
               "all network equipment. Ensure ZOLT Borva is not currently open on your MPC. The plugin will need "
               "to be reloaded before changes are applied.")


class ManagerOverSsh(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="zb-page-ssh-")
        cls.sim = ps.MpcSim(cls.tmp)
        cls.folder = ps.make_plugin_folder(cls.sim.storage, version="1.4.2", arch="aarch64")
        cls.tables = ps.Tables(cls.tmp)
        cls.tables.fill(cls.folder, [["Bass"], ["Choir"], []])
        cls.web = ps.DownloadServer(cls.tmp)
        cls.web.release("1.5.0", 2)
        cls.w = ps.PageWindow(env={"ZOLT_BORVA_WM_DOWNLOAD": cls.web.url}).__enter__()
        cls.p = ps.Page(cls.w)

    @classmethod
    def tearDownClass(cls):
        cls.w.close()
        cls.web.stop()
        cls.sim.stop()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def connect(self, password_enter=False):
        p = self.p
        p.click("mode-ssh")
        p.wait(lambda: p.focused() == "ssh-host", "the focus in the address field")
        field = p.el("ssh-host")
        field.send_keys(Keys.CONTROL, "a")
        field.send_keys("  " + self.sim.address + "  ")
        if password_enter:
            p.el("ssh-password").send_keys(Keys.ENTER)
        else:
            p.click("ssh-connect")
        p.wait(p.on_manager, "the manager", timeout=60)

    # -- 1 -----------------------------------------------------------------------

    def test_1_connect_and_decline_the_update(self):
        p = self.p
        p.click("mode-ssh")
        p.wait(lambda: p.shown("ssh-panel"), "the SSH panel")
        self.assertEqual([p.shown("usb-panel"), p.shown("install-panel")], [False, False])
        self.assertEqual(p.el("mode-ssh").get_attribute("aria-pressed"), "true")
        self.assertEqual(p.el("mode-usb").get_attribute("aria-pressed"), "false")
        self.assertEqual(p.focused(), "ssh-host")
        self.assertEqual(p.js("return document.querySelector('#ssh-panel .warning').textContent"), SSH_WARNING)
        self.assertEqual(p.js("return [...document.querySelectorAll('#ssh-panel label')].map(l => "
                              "[l.textContent, l.control.id, l.control.placeholder])"),
                         [["MPC IP address", "ssh-host", "192.168.1.50"],
                          ["SSH password", "ssh-password", "(not saved)"]])

        # Enter in the address field does nothing.
        p.el("ssh-host").send_keys("127.0.0.1:1" + Keys.ENTER)
        time.sleep(0.5)
        self.assertEqual(p.text("busy"), "")
        self.assertIsNone(p.box())

        # A failed connect: its box, and nothing left locked.
        p.click("ssh-connect")
        title, text, buttons = p.wait_box(timeout=60)
        self.assertEqual((title, buttons), ("Can't connect", ["OK"]))
        self.assertTrue(text)
        p.close_box()
        self.assertEqual(p.text("busy"), "")
        self.assertFalse(any(p.disabled("mode-usb", "mode-ssh", "ssh-connect").values()))

        self.connect(password_enter=True)
        self.assertEqual(p.message(), ["2 wavetables read from your MPC.", False])
        self.assertEqual(p.text("conn-line"), f"SSH: {self.sim.address} · {MPC_FOLDER}")
        self.assertEqual(p.lists(), [["Bass"], ["Choir"], []])

        p.wait(lambda: p.dialog_open("offer"), "the update offer")
        self.assertEqual(p.text("offer-text"), "ZOLT Borva 1.4.2 is installed on your MPC. ZOLT Borva 1.5.0 (Gen 2) "
                                               "is available. Update now? Your wavetables are kept.")
        self.assertTrue(p.shown("offer-warning"))
        self.assertFalse(p.shown("offer-progress"))
        self.assertTrue(p.js("return document.getElementById('offer').contains(document.activeElement)"))
        p.click("offer-later")
        p.wait(lambda: not p.dialog_open("offer"), "the offer to close")

    # -- 2 -----------------------------------------------------------------------

    def test_2_edit_and_write_over_ssh(self):
        p, w = self.p, self.w
        w.answer_dialogs({"files": [self.tables.wav("Drone", frames=4)]})
        p.all('#lists [data-list="2"] .add')[0].click()
        p.wait(lambda: p.lists()[2] == ["Drone"], "the added wavetable")
        p.drag(2, 0, p.point_in(p.all('#lists [data-list="0"] .slot')[0], "upper"))
        p.wait(lambda: p.lists() == [["Drone", "Bass"], ["Choir"], []], "the drag to USER 1")

        w.listen("write")
        p.click("write")
        title, text, buttons = p.wait_box(timeout=60)
        self.assertEqual(title, "Wavetables written")
        lines = p.text("log").split("\n")
        self.assertEqual(lines[0], f"Connecting to {self.sim.address}...")
        self.assertNotIn("", lines)
        p.close_box()
        self.assertEqual(ps.read_names(self.folder), {"U1-01": "Drone", "U1-02": "Bass", "U2-01": "Choir"})
        wavs = os.path.join(os.path.dirname(self.folder), "ZOLT Wavetables")
        self.assertEqual(sorted(f for f in os.listdir(wavs) if f.endswith(".wav")),
                         ["U1-01.wav", "U1-02.wav", "U2-01.wav"])

    # -- 3 -----------------------------------------------------------------------

    def test_3_a_declined_update_is_not_offered_again(self):
        p = self.p
        p.change_mpc()
        asked = len([r for r in self.web.requests() if r.startswith("/dl/")])
        self.connect()
        self.assertEqual(p.message(), ["3 wavetables read from your MPC.", False])
        time.sleep(2)
        self.assertFalse(p.dialog_open("offer"))
        self.assertEqual(len([r for r in self.web.requests() if r.startswith("/dl/")]), asked)


if __name__ == "__main__":
    unittest.main(verbosity=2)
