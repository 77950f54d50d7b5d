# SPDX-License-Identifier: GPL-3.0-or-later
"""A window test's own library folder, plugin folders the console writes
from libraries of their own, and windows on that library: shared by the
tests of one library in several hands."""

import os
import subprocess
import tempfile
import unittest

from harness import Window, add_to_library, e2e_exe, make_plugin_folder, make_wav

# No release server: the update offer finds nothing, at once.
NO_DOWNLOADS = "http://127.0.0.1:9"


def console(library, *args):
    env = dict(os.environ, ZOLT_BORVA_WM_DIR=library)
    return subprocess.run([e2e_exe(), *args], env=env, capture_output=True, text=True, timeout=300)


class LibraryCase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.dir = self.tmp.name
        self.library = os.path.join(self.dir, "library")

    def plugin_with(self, name, count, frames=2, wave="sine"):
        """A plugin folder written by the console from a library of its own,
        its wavetables named name 01, name 02..."""
        own = os.path.join(self.dir, name + "-library")
        for i in range(count):
            wav = make_wav(os.path.join(self.dir, f"{name} {i + 1:02d}.wav"), frames=frames, wave=wave)
            add_to_library(own, 1 + i // 10, wav)
        plugin = make_plugin_folder(os.path.join(self.dir, name))
        r = console(own, "--write", plugin)
        self.assertEqual(r.returncode, 0, r.stderr)
        return plugin

    def window(self):
        return Window(env={"ZOLT_BORVA_WM_DIR": self.library, "ZOLT_BORVA_WM_DOWNLOAD": NO_DOWNLOADS})

    @staticmethod
    def enter(w, plugin):
        """Connects as the page does and shows the manager."""
        return w.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "zbBridge.call('ConnectUSB', arguments[0]).then(r => { enterManager(r); done(r); },"
            "  e => done({error: e.message}));", plugin)
