# SPDX-License-Identifier: GPL-3.0-or-later
"""axe-core, the WCAG rules engine, run inside the real window on every
screen a user meets: the connection screen, the USB panel when no MPC is
found, the SSH panel, a message box, the install panel, the generation
dialog, an install under way, the manager empty and with rows, a row
playing, a rename, a question, a write under way, the update offer and an
update under way; and the colours of the controls under the pointer. Nothing it finds may pass.

One session over SSH with the simulated MPC, which starts without ZOLT
Borva, and the test download server; its steps run in order."""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import page_support as ps  # noqa: E402
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

ps.skip_unless_available()


class Accessibility(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="zb-page-axe-")
        cls.sim = ps.MpcSim(cls.tmp)
        cls.tables = ps.Tables(cls.tmp)
        cls.web = ps.DownloadServer(cls.tmp)
        cls.web.release("1.4.2", 2)
        # Slow enough that the install's progress can be looked at.
        cls.web.route("/dl/ZOLT-Borva-1.4.2-Gen2.zip",
                      {"mode": "slowbody", "delay": 3, "file": "dl/ZOLT-Borva-1.4.2-Gen2.zip"})
        cls.w = ps.PageWindow(env={"ZOLT_BORVA_WM_DOWNLOAD": cls.web.url}).__enter__()
        cls.p = ps.Page(cls.w)

    @classmethod
    def tearDownClass(cls):
        cls.w.close()
        cls.web.stop()
        cls.sim.stop()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def assert_accessible(self, screen, context="document", rules=None):
        """Fails, going on with the step, when axe-core finds anything."""
        found = self.p.axe(context, rules)
        with self.subTest(screen=screen):
            if found:
                self.fail(f"axe-core finds {len(found)} rule(s) broken on {screen}:\n  " + "\n  ".join(found))

    # -- 1 -----------------------------------------------------------------------

    def test_1_connection_screens(self):
        p = self.p
        p.wait(lambda: p.text("lead"), "the lead text")
        self.assert_accessible("the connection screen")

        p.click("mode-usb")
        p.wait(lambda: p.shown("usb-panel"), "the USB panel")
        self.assertIn("Your MPC was not found.", p.el("usb-panel").text)
        self.assert_accessible("the USB panel, no MPC found")

        p.click("mode-ssh")
        p.wait(lambda: p.focused() == "ssh-host", "the SSH panel")
        self.assert_accessible("the SSH panel")

        # A failed connect's message box.
        p.el("ssh-host").send_keys("127.0.0.1:1")
        p.click("ssh-connect")
        title, _, _ = p.wait_box(timeout=60)
        self.assertEqual(title, "Can't connect")
        self.assert_accessible("the message box")
        p.close_box()

    # -- 2 -----------------------------------------------------------------------

    def test_2_install(self):
        p = self.p
        field = p.el("ssh-host")
        field.send_keys(Keys.CONTROL, "a")
        field.send_keys(self.sim.address)
        p.click("ssh-connect")
        p.wait(lambda: p.shown("install-panel"), "the install panel", timeout=60)
        self.assert_accessible("the install panel")

        p.click("install")
        p.wait(lambda: p.dialog_open("gen-dialog"), "the generation dialog")
        self.assert_accessible("the generation dialog")

        p.click("gen-2")
        p.wait(lambda: p.text("busy").startswith("Downloading ZOLT Borva 1.4.2"), "the download's progress")
        self.assertTrue(p.shown("install-bar"))
        self.assert_accessible("the install under way")

        title, _, _ = p.wait_box(timeout=120)
        self.assertEqual(title, "ZOLT Borva installed")
        self.assert_accessible("the box saying the install is done, above the manager")
        p.close_box()

    # -- 3 -----------------------------------------------------------------------

    def test_3_manager(self):
        p, w = self.p, self.w
        self.assertTrue(p.on_manager())
        self.assertEqual(p.card(0)["empty"], 10)
        self.assert_accessible("the manager with no wavetables")

        w.answer_dialogs({"files": [self.tables.wav(n, wave=wave) for n, wave in
                                    [("SUPER SAW STACK", "sawtooth"), ("Glass", "sine"), ("Hollow", "square")]]})
        p.all('#lists [data-list="0"] .add')[0].click()
        p.wait(lambda: p.lists()[0] == ["SUPER SAW STACK", "Glass", "Hollow"], "the added wavetables")
        p.wait(lambda: p.js("return [...document.querySelectorAll('#lists .thumb img')].every(i => !i.hidden)"),
               "the pictures of the wavetables")
        self.assert_accessible("the manager with rows and changes not yet written")

        notes = os.path.join(self.tmp, "notes.txt")
        with open(notes, "w") as f:
            f.write("not a wavetable\n")
        w.answer_dialogs({"files": [notes]})
        p.all('#lists [data-list="1"] .add')[0].click()
        p.wait(lambda: p.message()[1], "the failed Add's message")
        self.assert_accessible("the message line showing an error")

        play = p.row_part(0, 1, "play")
        play.click()
        p.wait(lambda: play.get_attribute("aria-pressed") == "true", "Glass playing")
        self.assert_accessible("the manager with a row playing")
        play.click()
        p.wait(lambda: play.get_attribute("aria-pressed") == "false", "Glass to stop")

        p.row_part(0, 2, "name").click()
        p.wait(lambda: "rename" in p.js("return document.activeElement.className"), "the name field")
        self.assert_accessible("a rename")
        p.keys(Keys.ESCAPE)
        p.wait(lambda: not p.all("#lists input.rename"), "the name field to go")

        # Unwritten changes: leaving asks first.
        p.click("change-mpc")
        title, _, buttons = p.wait_box()
        self.assertEqual(buttons, ["Cancel", "Change MPC"])
        self.assert_accessible("the question whether to leave unwritten changes")
        p.close_box("box-cancel")
        self.assertTrue(p.on_manager())

    # -- 4 -----------------------------------------------------------------------

    def test_4_hovered_controls(self):
        """axe-core reads the colours as they are: with the pointer on a
        control, those of its hovered state."""
        p = self.p
        for what, css in [("Write", "#write"), ("Change MPC", "#change-mpc"), ("an Add", '[data-list="1"] .add'),
                          ("a row's play button", '[data-list="0"] [data-slot="0"] .play'),
                          ("a row's remove button", '[data-list="0"] [data-slot="0"] .remove'),
                          ("a row's handle", '[data-list="0"] [data-slot="0"] .handle'),
                          ("a row's name", '[data-list="0"] [data-slot="0"] .name')]:
            with self.subTest(control=what):
                element = p.all(css)[0]
                ActionChains(p.d).move_to_element(element).perform()
                p.wait(lambda: p.js("return arguments[0].matches(':hover')", element), f"the pointer on {what}")
                self.assert_accessible(what + " under the pointer", css, ["color-contrast"])

    # -- 5 -----------------------------------------------------------------------

    def test_5_write(self):
        p = self.p
        # The MPC stopped holds the write at its login (the program waits 8 s
        # for it), while the page shows the write under way.
        with self.sim.frozen():
            p.click("write")
            p.wait(lambda: p.shown("log") and p.text("log"), "the write's log")
            self.assertTrue(p.disabled("write")["write"])
            self.assert_accessible("a write under way")
        title, _, _ = p.wait_box(timeout=120)
        self.assertEqual(title, "Wavetables written")
        self.assert_accessible("the box saying the write is done, above its log")
        p.close_box()
        self.assert_accessible("the manager after a write")

    # -- 6 -----------------------------------------------------------------------

    def test_6_update_offer(self):
        p = self.p
        self.web.release("1.5.0", 2)
        self.web.route("/dl/ZOLT-Borva-1.5.0-Gen2.zip",
                       {"mode": "slowbody", "delay": 3, "file": "dl/ZOLT-Borva-1.5.0-Gen2.zip"})
        p.change_mpc()
        p.click("mode-ssh")
        p.wait(lambda: p.focused() == "ssh-host", "the SSH panel")
        p.click("ssh-connect")
        p.wait(p.on_manager, "the manager", timeout=60)
        p.wait(lambda: p.dialog_open("offer"), "the update offer")
        self.assert_accessible("the update offer")

        p.click("offer-update")
        p.wait(lambda: p.text("offer-stage").startswith("Downloading ZOLT Borva 1.5.0"), "the update's progress")
        self.assert_accessible("the update under way")
        title, _, _ = p.wait_box(timeout=120)
        self.assertEqual(title, "ZOLT Borva updated")
        p.close_box()


if __name__ == "__main__":
    unittest.main(verbosity=2)
