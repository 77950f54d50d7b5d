# SPDX-License-Identifier: GPL-3.0-or-later
"""What the page's window tests share.

- The program in a mount namespace of its own (`PageWindow`): no drive of
  this computer shows under /media, /mnt or /run/media, only the drive
  images a test gives, loop-mounted where it says. Its files are read
  through /proc/PID/root.
- Plugin folders holding wavetables, made by the real program's console
  commands from WAV files that sox makes.
- The simulated MPC (tests/mpc-sim) and the test download server
  (tests/http-sim) with release zips.
- `Page`: the page as a user sees and drives it: texts, real clicks and
  keys, drags with real pointer actions.

Needs root (mount namespaces, loop devices, the simulated MPC).
"""

import contextlib
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import zipfile

from selenium.common.exceptions import NoAlertPresentException
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.actions.action_builder import ActionBuilder
from selenium.webdriver.common.by import By

import harness
from harness import REPO, Window, e2e_exe, wait_for

PLUGIN = "ZOLT - VST - ZOLT Borva"
MPC_SIM = os.path.join(REPO, "tests", "mpc-sim", "mpc-sim")
# axe-core, the WCAG rules engine, as scripts/setup installs it.
AXE = os.path.join(REPO, "tests", "window", "node_modules", "axe-core", "axe.min.js")
HTTP_SIM = os.path.join(REPO, "tests", "http-sim", "http-sim")


def unavailable():
    """Why these tests can't run on this machine, or ""."""
    if os.geteuid() != 0:
        return "needs root (mount namespaces, loop devices, the simulated MPC)"
    for tool in ("unshare", "sox", "mkfs.ext4", "losetup", "sshd", "busybox"):
        if not shutil.which(tool) and not os.access(f"/usr/sbin/{tool}", os.X_OK):
            return f"{tool} is missing"
    for exe in (e2e_exe(), console_exe()):
        if not os.access(exe, os.X_OK):
            return f"{exe} is not built"
    return ""


def loop_unavailable():
    """Why no drive image can be mounted here, or ""."""
    if run(["losetup", "-f"], check=False).returncode != 0:
        return "no free loop device"
    return ""


def skip_unless_available(loop=False):
    why = unavailable() or (loop and loop_unavailable())
    if why:
        print(f"skipped: {why}")
        sys.exit(0)


def console_exe():
    return os.environ.get("ZB_EXE") or os.path.join(REPO, "build", "zolt-borva-wm")


def run(argv, env=None, check=True):
    r = subprocess.run(argv, env=env, capture_output=True, text=True)
    if check and r.returncode != 0:
        raise RuntimeError(f"{argv[0]} failed ({r.returncode}): {r.stderr.strip()}")
    return r


# -- WAV files and plugin folders ---------------------------------------------

def make_wav(path, frames=2, freq=110, channels=1, bits=16, wave="sine"):
    """A real WAV file of whole frames of 2048 samples, made by sox."""
    # The rate and channels are the null input's too, so sox resamples nothing.
    run(["sox", "-r", "44100", "-c", str(channels), "-n", "-b", str(bits), path,
         "synth", f"{2048 * frames}s", wave, str(freq)])
    return path


def make_plugin_folder(drive, version="1.4.2", arch="aarch64"):
    """drive/VST2 Plugins/ZOLT - VST - ZOLT Borva, installed in that version
    for that processor, with no wavetables; its path."""
    folder = harness.make_plugin_folder(drive)
    with open(os.path.join(folder, "mpc-plugin.json"), "w") as f:
        json.dump({"Version": version, "ARCH": arch}, f)
    with open(os.path.join(folder, "ZOLT Borva.so"), "wb") as f:
        f.write(b"B" * 3000 + version.encode())
    return folder


class Tables:
    """WAV files in a folder of their own, and plugin folders filled with
    them by the program's console commands."""

    def __init__(self, tmp):
        self.dir = os.path.join(tmp, "wav")
        os.makedirs(self.dir, exist_ok=True)
        self.tmp = tmp

    def wav(self, name, **how):
        return make_wav(os.path.join(self.dir, name + ".wav"), **how)

    def fill(self, folder, lists):
        """Writes into the plugin folder the wavetables named in lists (three
        lists of names; a name's WAV is made when missing)."""
        env = dict(os.environ, ZOLT_BORVA_WM_DIR=tempfile.mkdtemp(dir=self.tmp, prefix="console-lib-"),
                   DISPLAY="", WAYLAND_DISPLAY="")
        for number, names in enumerate(lists, start=1):
            for i, name in enumerate(names):
                path = os.path.join(self.dir, name + ".wav")
                if not os.path.exists(path):
                    make_wav(path, frames=2, freq=55 * (i + number + 1), wave=("sine", "sawtooth", "square")[i % 3])
                run([console_exe(), "--add", str(number), path], env=env)
        run([console_exe(), "--write", folder], env=env)


def names_file(folder):
    return os.path.join(os.path.dirname(folder), "ZOLT Wavetables", "names.txt")


def read_names(folder):
    """{slot id: name} from the plugin's names list."""
    with open(names_file(folder), encoding="utf-8") as f:
        return dict(line.rstrip("\n").split("\t", 1) for line in f if "\t" in line)


def rename_on_device(folder, slot_id, name):
    """Gives a wavetable on the device a name, as another tool could."""
    path = names_file(folder)
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    lines = [slot_id + "\t" + name if line.startswith(slot_id + "\t") else line for line in lines]
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))


# -- drive images and the program's own mount namespace ------------------------

WRAPPER = r"""#!/bin/sh
# The program in a mount namespace of its own: this computer's drives are
# hidden, the test's drive images are mounted as listed in $ZB_TEST_DRIVES
# (lines "image<TAB>mount point").
exec unshare --mount --propagation private /bin/sh -c '
  set -e
  for d in /media /mnt /run/media; do
    if [ -d "$d" ]; then mount -t tmpfs zbnodrives "$d"; fi
  done
  if [ -f "$ZB_TEST_DRIVES" ]; then
    while IFS="	" read -r image point; do
      [ -n "$image" ] || continue
      mkdir -p "$point"
      mount -o loop "$image" "$point"
    done < "$ZB_TEST_DRIVES"
  fi
  exec "$ZB_TEST_PROGRAM" "$@"' zb "$@"
"""


def make_drive_image(path, content_dir, size_mb=64):
    """An ext4 image labelled "MPC User" holding the files of content_dir."""
    run(["truncate", "-s", f"{size_mb}M", path])
    run(["mkfs.ext4", "-q", "-F", "-L", "MPC User", "-d", content_dir, path])
    return path


class PageWindow(Window):
    """The program's window with drives of the test's own choosing:
    drives is a list of (image, mount point)."""

    def __init__(self, drives=(), env=None, **kw):
        self.test_tmp = tempfile.mkdtemp(prefix="zb-page-")
        wrapper = os.path.join(self.test_tmp, "zolt-borva-wm-e2e")
        with open(wrapper, "w") as f:
            f.write(WRAPPER)
        os.chmod(wrapper, 0o755)
        listing = os.path.join(self.test_tmp, "drives")
        with open(listing, "w") as f:
            for image, point in drives:
                f.write(f"{image}\t{point}\n")
        env = dict(env or {})
        env.update({"ZB_TEST_PROGRAM": os.path.realpath(e2e_exe()), "ZB_TEST_DRIVES": listing,
                    "no_proxy": "127.0.0.1", "NO_PROXY": "127.0.0.1"})
        super().__init__(exe=wrapper, env=env, **kw)

    def close(self):
        try:
            super().close()
        finally:
            if getattr(self, "test_tmp", None):
                shutil.rmtree(self.test_tmp, ignore_errors=True)
                self.test_tmp = None

    def real_pid(self):
        program = os.path.realpath(e2e_exe())
        for pid in self.processes():
            with contextlib.suppress(OSError):
                if os.path.realpath(f"/proc/{pid}/exe") == program:
                    return pid
        raise AssertionError("the program is not running")

    def seen(self, path):
        """A path as the program sees it, for reading from this process."""
        return f"/proc/{self.real_pid()}/root{path}"


# -- the simulated MPC and the download server ----------------------------------

class MpcSim:
    """One simulated MPC; dir/storage is its /storage."""

    def __init__(self, tmp, password="", arch="aarch64"):
        self.dir = os.path.join(tmp, "mpc")
        os.makedirs(self.dir)
        self.options = ["--password", password, "--arch", arch]
        out = run([MPC_SIM, "start", self.dir] + self.options).stdout
        self.port = int(out.strip().splitlines()[-1])
        self.address = f"127.0.0.1:{self.port}"

    def restart_with_new_key(self):
        """The same MPC on the same port, reset: it has a new host key."""
        self.stop()
        run([MPC_SIM, "start", self.dir, "--port", str(self.port), "--new-key"] + self.options)

    def host_key_fingerprint(self):
        """The host key's SHA-256 as ssh-keygen -l shows it."""
        out = run(["ssh-keygen", "-l", "-f", os.path.join(self.dir, "sim", "ssh_host_ed25519_key.pub")]).stdout
        return out.split()[1]

    @contextlib.contextmanager
    def frozen(self):
        """The MPC stopped where it stands (sshd and every process of its
        sessions), so that what the program asks of it waits; it goes on
        when the block ends."""
        sshd = int(run([MPC_SIM, "pid", self.dir]).stdout.split()[0])
        stopped = []
        try:
            # Until no process is left running: one may fork while its parent stops.
            while True:
                left = [pid for pid in [sshd] + harness._children(sshd) if pid not in stopped]
                if not left:
                    break
                for pid in left:
                    with contextlib.suppress(ProcessLookupError):
                        os.kill(pid, signal.SIGSTOP)
                    stopped.append(pid)
            yield
        finally:
            for pid in stopped:
                with contextlib.suppress(ProcessLookupError):
                    os.kill(pid, signal.SIGCONT)

    @property
    def storage(self):
        return os.path.join(self.dir, "storage")

    def stop(self):
        run([MPC_SIM, "stop", self.dir], check=False)


class DownloadServer:
    """tests/http-sim serving releases under /dl/."""

    def __init__(self, tmp):
        self.root = os.path.join(tmp, "web")
        os.makedirs(os.path.join(self.root, "dl"))
        self.routes = {}
        self.proc = subprocess.Popen([sys.executable, HTTP_SIM, "--root", self.root], stdout=subprocess.PIPE, text=True)
        self.port = int(self.proc.stdout.readline())
        self.url = f"http://127.0.0.1:{self.port}/dl/"
        self.versions = []

    def release(self, version, gen):
        """Publishes ZOLT-Borva-VERSION-GenN.zip and lists it on the page."""
        arch = {1: "armv7", 2: "aarch64"}[gen]
        name = f"ZOLT-Borva-{version}-Gen{gen}.zip"
        staging = tempfile.mkdtemp(dir=self.root, prefix=".release-")
        folder = make_plugin_folder(staging, version, arch)
        with zipfile.ZipFile(os.path.join(self.root, "dl", name), "w") as z:
            for at, dirs, files in os.walk(folder):
                inside = "Release/" + os.path.relpath(at, os.path.dirname(folder)) + "/"
                info = zipfile.ZipInfo(inside)
                info.external_attr = (0o40755 << 16) | 0x10
                z.writestr(info, b"")
                for file in files:
                    info = zipfile.ZipInfo(inside + file)
                    info.external_attr = (0o100755 if file.endswith(".so") else 0o100644) << 16
                    with open(os.path.join(at, file), "rb") as f:
                        z.writestr(info, f.read())
        shutil.rmtree(staging)
        self.versions.append(name)
        self.write_page()

    def write_page(self):
        links = " ".join(f'<a href="{n}">{n}</a>' for n in self.versions)
        with open(os.path.join(self.root, "dl", "index.html"), "w") as f:
            f.write(f"<html><body>{links}</body></html>")

    def route(self, path, how):
        """A special answer for a path (see http-sim); None removes it."""
        if how is None:
            self.routes.pop(path, None)
        else:
            self.routes[path] = how
        with open(os.path.join(self.root, ".routes.json"), "w") as f:
            json.dump(self.routes, f)

    def requests(self):
        path = os.path.join(self.root, ".requests.log")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return [line.split("\t")[0] for line in f if line.strip()]

    def stop(self):
        self.proc.terminate()
        self.proc.wait()
        self.proc.stdout.close()


# -- the page -----------------------------------------------------------------

def open_drop_case(cls, prefix, lists, wavs):
    """Sets up a test class: a window on a drive that holds these lists,
    beside a folder of picked files (cls.paths by name): the WAVs, each
    made with make_wav's keywords, and notes.txt, which is no wavetable."""
    cls.tmp = tempfile.mkdtemp(prefix=prefix)
    cls.folder = make_plugin_folder(os.path.join(cls.tmp, "drive"))
    Tables(cls.tmp).fill(cls.folder, lists)
    files = os.path.join(cls.tmp, "files")
    os.makedirs(files)
    cls.paths = {name: make_wav(os.path.join(files, name), **how) for name, how in wavs.items()}
    cls.paths["notes.txt"] = os.path.join(files, "notes.txt")
    with open(cls.paths["notes.txt"], "w") as f:
        f.write("not a wavetable\n")
    cls.w = PageWindow().__enter__()
    cls.p = Page(cls.w)
    cls.p.browse_to(cls.folder)


def close_case(cls):
    cls.w.close()
    shutil.rmtree(cls.tmp, ignore_errors=True)


class Page:
    """The page of a running window, as a user sees and drives it."""

    def __init__(self, window):
        self.w = window
        self.d = window.driver

    def js(self, script, *args):
        return self.d.execute_script(script, *args)

    def el(self, element_id):
        return self.d.find_element(By.ID, element_id)

    def all(self, css):
        return self.d.find_elements(By.CSS_SELECTOR, css)

    def text(self, element_id):
        """The element's text as it is in the document (WebDriver's own text
        is empty for text cut with an ellipsis)."""
        return self.js("return document.getElementById(arguments[0]).textContent", element_id)

    def shown(self, element_id):
        return self.js("const e = document.getElementById(arguments[0]);"
                       "return e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden'",
                       element_id)

    def click(self, element_id):
        self.el(element_id).click()

    def keys(self, *keys):
        ActionChains(self.d).send_keys(*keys).perform()

    def focused(self):
        return self.js("const a = document.activeElement; return a ? (a.id || a.className || a.tagName) : ''")

    def wait(self, condition, what, timeout=60):
        return wait_for(condition, timeout=timeout, what=what)

    def no_alert(self):
        """No script of the page opened an alert."""
        with contextlib.suppress(NoAlertPresentException):
            text = self.d.switch_to.alert.text
            raise AssertionError(f"an alert was opened: {text}")

    # accessibility

    def axe(self, context="document", rules=None):
        """What axe-core finds broken in the page as it stands now, within the
        elements that the CSS selector `context` picks (or the whole page):
        one line per violation, its rule id, impact, the nodes it names
        and what is wrong with the first; [] when nothing is. `rules` limits it to those rule ids."""
        if not self.js("return typeof window.axe === 'object'"):
            if not os.path.exists(AXE):
                raise AssertionError(f"axe-core is not installed ({AXE} is missing): run scripts/setup")
            with open(AXE, encoding="utf-8") as f:
                self.js(f.read())
        found = self.d.execute_async_script("""
            const [context, rules, done] = arguments;
            const options = rules ? {runOnly: {type: 'rule', values: rules}} : {};
            axe.run(context === 'document' ? document : context, options).then(
                r => done(r.violations.map(v => v.id + ' (' + v.impact + '): ' +
                                           v.nodes.map(n => n.target.join(' ')).join(', ') + ': ' +
                                           (v.nodes[0].failureSummary || '').replace(/\s+/g, ' ').trim())),
                e => done(['axe-core failed: ' + e]));""", context, rules)
        return found

    # the two screens

    def on_manager(self):
        return self.shown("manager") and not self.shown("splash")

    def message(self):
        """(text, shown as a failure)."""
        return self.js("const m = document.getElementById('message');"
                       "return [m.textContent, m.classList.contains('error')]")

    def color(self, element_id):
        return self.js("return getComputedStyle(document.getElementById(arguments[0])).color", element_id)

    def disabled(self, *ids):
        return {i: self.js("return document.getElementById(arguments[0]).disabled", i) for i in ids}

    # the message box and the other dialogs

    def box(self):
        """(title, text, shown buttons' labels) of the open message box, or None."""
        return self.js("""
            const box = document.getElementById('box');
            if (!box.open) return null;
            const buttons = [...box.querySelectorAll('button')].filter(b => !b.hidden).map(b => b.textContent);
            return [document.getElementById('box-title').textContent,
                    document.getElementById('box-text').textContent, buttons];""")

    def wait_box(self, timeout=60):
        return self.wait(self.box, "a message box", timeout)

    def close_box(self, button="box-ok"):
        box = self.wait_box()
        self.click(button)
        self.wait(lambda: not self.js("return document.getElementById('box').open"), "the box to close")
        return box

    def dialog_open(self, element_id):
        return self.js("return document.getElementById(arguments[0]).open", element_id)

    # connecting

    def browse_to(self, folder):
        """From the connection screen: USB finds nothing, Browse picks the folder."""
        self.click("mode-usb")
        self.wait(lambda: self.shown("usb-panel"), "the USB panel")
        self.w.answer_dialogs({"folder": folder})
        self.click("browse")
        self.wait(self.on_manager, "the manager")

    def change_mpc(self):
        self.click("change-mpc")
        self.wait(lambda: self.shown("splash"), "the connection screen")

    # the lists

    def lists(self):
        """The names shown in the three cards, top to bottom."""
        return self.js("""
            return [0, 1, 2].map(l => [...document.querySelectorAll(
                '#lists [data-list="' + l + '"] .slot.filled .name')].map(n => n.textContent));""")

    def card(self, number):
        """What a card shows: header count, Add disabled, number of EMPTY rows,
        row numbers."""
        return self.js("""
            const card = document.querySelector('#lists [data-list="' + arguments[0] + '"]');
            return {count: card.querySelector('.count').textContent,
                    add: card.querySelector('.add').disabled,
                    addLabel: card.querySelector('.add').getAttribute('aria-label'),
                    empty: [...card.querySelectorAll('.slot')].filter(r => r.textContent.includes('EMPTY')).length,
                    numbers: [...card.querySelectorAll('.num')].map(n => n.textContent)};""", number)

    def library(self):
        return self.w.call("Library")

    def service_names(self):
        return [[row["name"] for row in rows] for rows in self.library()["lists"]]

    def row_part(self, list_number, slot, part):
        return self.d.find_element(
            By.CSS_SELECTOR, f'#lists [data-list="{list_number}"] .slot.filled[data-slot="{slot}"] .{part}')

    def rect(self, element):
        return self.js("const r = arguments[0].getBoundingClientRect();"
                       "return {left: r.left, top: r.top, width: r.width, height: r.height};", element)

    def point_in(self, element, where="middle"):
        """A viewport point on the element: its middle, or 4 px inside its
        upper or lower edge."""
        r = self.rect(element)
        x = r["left"] + r["width"] / 2
        y = {"middle": r["top"] + r["height"] / 2, "upper": r["top"] + 4,
             "lower": r["top"] + r["height"] - 4}[where]
        return int(x), int(y)

    def press_handle(self, list_number, slot, to):
        """Presses a row's handle and moves the pointer to `to` (a viewport
        point), in small steps as a hand would, without releasing."""
        handle = self.row_part(list_number, slot, "handle")
        x, y = self.point_in(handle)
        actions = ActionBuilder(self.d)
        actions.pointer_action.move_to_location(x, y).pointer_down()
        for step in range(1, 5):
            actions.pointer_action.move_to_location(int(x + (to[0] - x) * step / 4), int(y + (to[1] - y) * step / 4))
        actions.perform()

    def release(self):
        actions = ActionBuilder(self.d)
        actions.pointer_action.pointer_up()
        actions.perform()

    def drag(self, list_number, slot, to):
        self.press_handle(list_number, slot, to)
        self.release()

