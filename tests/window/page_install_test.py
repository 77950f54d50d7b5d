# SPDX-License-Identifier: GPL-3.0-or-later
"""Installing and updating ZOLT Borva from the real window with the real
service: an MPC drive without the plugin ("MPC User", loop-mounted under
/media where only the program sees it), the simulated MPC without the
plugin, and the test download server. One session; its steps run in order."""

import json
import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import page_support as ps  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

ps.skip_unless_available(loop=True)

DRIVE = "/media/MPC User"
FOLDER = DRIVE + "/VST2 Plugins/" + ps.PLUGIN
SPLASH_BUTTONS = ("mode-usb", "mode-ssh", "install", "install-browse", "browse", "look-again", "ssh-connect")


class InstallAndUpdate(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="zb-page-install-")
        content = os.path.join(cls.tmp, "drive")
        os.makedirs(os.path.join(content, "VST2 Plugins"))
        image = ps.make_drive_image(os.path.join(cls.tmp, "mpc.img"), content)
        cls.web = ps.DownloadServer(cls.tmp)
        cls.web.release("1.4.2", 1)
        cls.web.release("1.4.2", 2)
        cls.sim = ps.MpcSim(cls.tmp)
        cls.w = ps.PageWindow(drives=[(image, DRIVE)], env={"ZOLT_BORVA_WM_DOWNLOAD": cls.web.url}).__enter__()
        cls.p = ps.Page(cls.w)

    @classmethod
    def tearDownClass(cls):
        cls.w.close()
        cls.web.stop()
        cls.sim.stop()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def installed_version(self, path):
        with open(path) as f:
            return json.load(f)["Version"]

    def slow_download(self, version):
        name = f"ZOLT-Borva-{version}-Gen2.zip"
        self.web.route("/dl/" + name, {"mode": "slowbody", "delay": 1.5, "file": "dl/" + name})

    def choose_gen(self, button):
        p = self.p
        p.click("install")
        p.wait(lambda: p.dialog_open("gen-dialog"), "the generation dialog")
        if button == "escape":
            p.keys(Keys.ESCAPE)
        else:
            p.click(button)
        p.wait(lambda: not p.dialog_open("gen-dialog"), "the generation dialog to close")


    # -- 1 -----------------------------------------------------------------------

    def test_1_install_over_usb(self):
        p = self.p
        p.wait(lambda: p.text("lead").startswith("Your MPC was found ("), "the lead naming the drive")
        self.assertEqual(p.text("lead"), f"Your MPC was found ({DRIVE}), but ZOLT Borva isn't installed on it. "
                                         "Choose USB to install it or to find it.")
        self.assertEqual(p.js("return document.querySelector('#lead strong').textContent"), DRIVE)

        p.click("mode-usb")
        p.wait(lambda: p.shown("install-panel"), "the install panel")
        self.assertEqual(p.text("install-lead"),
                         f"Your MPC was found ({DRIVE}), but ZOLT Borva was not found in its VST2 Plugins folder. "
                         "If ZOLT Borva is somewhere else, browse for its folder; or install it now.")
        self.assertEqual([p.shown(i) for i in ("usb-panel", "ssh-panel", "install-browse", "install-bar")],
                         [False, False, True, False])

        # The generation dialog: Cancel and Escape call nothing.
        before = len(self.web.requests())
        p.el("install").send_keys(Keys.ENTER)
        p.wait(lambda: p.dialog_open("gen-dialog"), "the generation dialog")
        self.assertEqual(p.focused(), "gen-1")
        self.assertEqual(p.js("return [...document.querySelectorAll('#gen-dialog button')].map(b => b.textContent)"),
                         ["Gen 1The first-generation MPCs (One, Live, X, Key) and Force",
                          "Gen 2MPC Live III, One G2, Key G2 and XL", "Cancel"])
        # The two choices line up, however many lines their descriptions take.
        tops = p.js("return [1, 2].map(n => [...document.querySelectorAll('#gen-' + n + ' span')]"
                    ".map(s => s.getBoundingClientRect().top))")
        self.assertNotEqual(*p.js("return [1, 2].map(n => document.querySelector('#gen-' + n + ' .line')"
                                  ".getBoundingClientRect().height)"), "both descriptions take as many lines")
        self.assertEqual(tops[0], tops[1])
        p.click("gen-cancel")
        p.wait(lambda: not p.dialog_open("gen-dialog"), "the dialog to close")
        self.assertEqual(p.focused(), "install")
        self.choose_gen("escape")
        self.assertEqual(len(self.web.requests()), before)
        self.assertFalse(any(p.disabled(*SPLASH_BUTTONS).values()))
        self.assertEqual(p.text("busy"), "")

        # A failed install leaves the panel open and nothing locked.
        self.web.route("/dl/", {"status": 404, "text": "gone"})
        self.choose_gen("gen-2")
        title, text, buttons = p.wait_box(timeout=60)
        self.assertEqual((title, buttons), ("ZOLT Borva was not installed", ["OK"]))
        self.assertTrue(text)
        p.close_box()
        self.assertTrue(p.shown("install-panel"))
        self.assertFalse(p.shown("install-bar"))
        self.assertEqual(p.text("busy"), "")
        self.assertFalse(any(p.disabled(*SPLASH_BUTTONS).values()))

        # Installed: its progress on the way, then the manager and no offer.
        self.web.route("/dl/", None)
        self.slow_download("1.4.2")
        self.choose_gen("gen-2")
        p.wait(lambda: p.text("busy").startswith("Downloading ZOLT Borva 1.4.2 for Gen 2..."), "the download line")
        self.assertTrue(p.shown("install-bar"))
        self.assertTrue(all(p.disabled(*SPLASH_BUTTONS).values()))
        title, text, buttons = p.wait_box(timeout=60)
        self.assertEqual(title, "ZOLT Borva installed")
        self.assertTrue(text)
        self.assertTrue(p.on_manager())
        self.assertEqual(p.text("conn-line"), "USB: " + FOLDER)
        self.assertEqual(p.message(), ["No user wavetables on your MPC yet: click Add to start.", False])
        p.close_box()
        self.assertEqual(self.installed_version(self.w.seen(FOLDER + "/mpc-plugin.json")), "1.4.2")
        time.sleep(1)
        self.assertFalse(p.dialog_open("offer"))
        self.assertFalse(any(p.disabled(*SPLASH_BUTTONS).values()))

    # -- 2 -----------------------------------------------------------------------

    def test_2_update_over_usb(self):
        p = self.p
        self.web.release("1.5.0", 2)
        self.slow_download("1.5.0")
        p.change_mpc()
        p.wait(lambda: p.text("lead") == f"Your MPC was found: {FOLDER}. Choose how to connect.", "the lead")
        p.click("mode-usb")
        p.wait(p.on_manager, "the manager")
        p.wait(lambda: p.dialog_open("offer"), "the update offer")
        self.assertEqual(p.text("offer-text"), "ZOLT Borva 1.4.2 is installed on your MPC. ZOLT Borva 1.5.0 (Gen 2) "
                                               "is available. Update now? Your wavetables are kept.")
        self.assertFalse(p.shown("offer-warning"))

        p.click("offer-update")
        p.wait(lambda: p.shown("offer-progress"), "the update's progress")
        self.assertTrue(all(p.disabled("offer-later", "offer-update").values()))
        p.keys(Keys.ESCAPE)  # ignored while the update runs
        p.wait(lambda: p.text("offer-stage").startswith("Downloading ZOLT Borva 1.5.0"), "the download line")
        self.assertTrue(p.dialog_open("offer"))
        title, text, buttons = p.wait_box(timeout=60)
        self.assertEqual(title, "ZOLT Borva updated")
        self.assertTrue(text)
        self.assertFalse(p.dialog_open("offer"))
        p.close_box()
        self.assertEqual(self.installed_version(self.w.seen(FOLDER + "/mpc-plugin.json")), "1.5.0")

    # -- 3 -----------------------------------------------------------------------

    def test_3_install_over_ssh(self):
        p = self.p
        p.change_mpc()
        p.click("mode-ssh")
        p.wait(lambda: p.focused() == "ssh-host", "the address field")
        p.el("ssh-host").send_keys(self.sim.address)
        p.click("ssh-connect")
        p.wait(lambda: p.shown("install-panel"), "the install panel", timeout=60)
        self.assertEqual(p.text("install-lead"), "Your MPC was found, but ZOLT Borva isn't installed in VST2 "
                                                 "Plugins on any of its drives. Install it now?")
        self.assertEqual([p.shown(i) for i in ("ssh-panel", "usb-panel", "install-browse")], [True, False, False])

        self.choose_gen("gen-2")
        title, text, buttons = p.wait_box(timeout=90)
        self.assertEqual(title, "ZOLT Borva installed")
        p.close_box()
        self.assertTrue(p.text("conn-line").startswith(f"SSH: {self.sim.address} · /"))
        on_mpc = p.text("conn-line").split(" · ", 1)[1]
        self.assertTrue(on_mpc.endswith("/VST2 Plugins/" + ps.PLUGIN), on_mpc)
        self.assertEqual(self.installed_version(
            os.path.join(self.sim.dir, on_mpc.lstrip("/"), "mpc-plugin.json")), "1.5.0")
        self.assertFalse(p.dialog_open("offer"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
