# SPDX-License-Identifier: GPL-3.0-or-later
"""The page in the real window with the real service, over SSH, when the
simulated MPC comes back reset with a new host key: the question naming the
new key, the refusal when the user says no, and on yes the old key
forgotten and the connection made. One session; its steps run in order."""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import page_support as ps  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

ps.skip_unless_available()

QUESTION = ("The MPC at {address} answered with a new host key: {fingerprint}. An MPC makes a new key when it is "
            "reset; if yours was not, another device may be posing as it. Forget the old key and connect?")
REFUSED = ("SSH failed: the MPC's host key has changed; if this MPC was reset, remove the line for {entry} "
           "from {file}.")


class ResetMpc(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="zb-page-host-key-")
        cls.sim = ps.MpcSim(cls.tmp)
        cls.folder = ps.make_plugin_folder(cls.sim.storage, version="1.4.2", arch="aarch64")
        ps.Tables(cls.tmp).fill(cls.folder, [["Bass"], [], []])
        # No download page answers: the update check finds nothing.
        cls.w = ps.PageWindow(env={"ZOLT_BORVA_WM_DOWNLOAD": "http://127.0.0.1:1/"}).__enter__()
        cls.p = ps.Page(cls.w)
        cls.known_hosts = os.path.join(cls.w.tmp, "library", "known_hosts")
        cls.entry = f"[127.0.0.1]:{cls.sim.port}"

    @classmethod
    def tearDownClass(cls):
        cls.w.close()
        cls.sim.stop()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def press_connect(self):
        p = self.p
        p.click("mode-ssh")
        p.wait(lambda: p.focused() == "ssh-host", "the focus in the address field")
        field = p.el("ssh-host")
        field.send_keys(Keys.CONTROL, "a")
        field.send_keys(self.sim.address)
        p.click("ssh-connect")

    def known_hosts_bytes(self):
        with open(self.known_hosts, "rb") as f:
            return f.read()

    # -- 1 -----------------------------------------------------------------------

    def test_1_first_connection_records_the_key(self):
        p = self.p
        self.press_connect()
        p.wait(p.on_manager, "the manager", timeout=60)
        self.assertEqual(p.lists(), [["Bass"], [], []])
        recorded = self.known_hosts_bytes()
        self.assertTrue(recorded.startswith(self.entry.encode() + b" "), recorded)
        # Keys of other MPCs and the user's own notes, which forgetting must keep.
        key = recorded[len(self.entry):]
        self.__class__.head = b"# my MPCs\r\n192.168.1.50" + key
        self.__class__.tail = b"[127.0.0.1]:1" + key.rstrip(b"\n")
        with open(self.known_hosts, "wb") as f:
            f.write(self.head + recorded + self.tail)
        self.__class__.before = self.known_hosts_bytes()
        p.change_mpc()

    # -- 2 -----------------------------------------------------------------------

    def test_2_declining_keeps_the_key_and_tells_where_it_is(self):
        p = self.p
        self.sim.restart_with_new_key()
        self.press_connect()
        title, text, buttons = p.wait_box(timeout=60)
        self.assertEqual(title, "Was your MPC reset?")
        self.assertEqual(text, QUESTION.format(address=self.sim.address, fingerprint=self.sim.host_key_fingerprint()))
        self.assertEqual(buttons, ["Cancel", "Forget old key"])
        self.assertEqual(p.focused(), "box-cancel")
        p.click("box-cancel")
        title, text, buttons = p.wait(lambda: (p.box() or [""])[0] == "Can't connect" and p.box(), "the refusal")
        self.assertEqual((title, buttons), ("Can't connect", ["OK"]))
        self.assertEqual(text, REFUSED.format(entry=self.entry, file=self.known_hosts))
        p.close_box()
        self.assertFalse(p.on_manager())
        self.assertEqual(self.known_hosts_bytes(), self.before)

    # -- 3 -----------------------------------------------------------------------

    def test_3_forgetting_the_old_key_connects_and_records_the_new_one(self):
        p = self.p
        self.press_connect()
        title, text, buttons = p.wait_box(timeout=60)
        self.assertEqual(title, "Was your MPC reset?")
        p.close_box("box-ok")
        p.wait(p.on_manager, "the manager after the old key was forgotten", timeout=60)
        self.assertIsNone(p.box())
        self.assertEqual(p.message(), ["1 wavetable read from your MPC.", False])
        with open(os.path.join(self.sim.dir, "sim", "ssh_host_ed25519_key.pub"), "rb") as f:
            new_key = b" ".join(f.read().split()[:2])
        self.assertEqual(self.known_hosts_bytes(),
                         self.head + self.tail + b"\n" + self.entry.encode() + b" " + new_key + b"\n")


if __name__ == "__main__":
    unittest.main(verbosity=2)
