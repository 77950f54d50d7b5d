# SPDX-License-Identifier: GPL-3.0-or-later
"""Takes the README's pictures of the window, through the same harness as
the window tests (not a test itself):

    /usr/bin/python3 tests/window/page_screenshots.py docs/images

Needs what the window tests need (root, a build with zolt-borva-wm-e2e).
"""

import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import page_support as ps  # noqa: E402

DRIVE = "/media/MPC User"
WAVES = ["sine", "triangle", "sawtooth", "square", "trapezium"]
NAMES = [
    ["Glass Bell", "Warm Pad", "Saw Stack", "Hollow Sq", "Choir Ooh", "FM Growl", "Soft Keys", "Sub Drone",
     "Vox Morph", "Air Strings"],
    ["Reese", "Pluck Bright", "Noise Sweep", "Organ 8ft", "Bass Fold", "Metal Ring", "Formant A", "Digital 1",
     "Tape Saw", "Pulse Width"],
    ["Harmonic 3", "Sync Lead", "Cello Body", "Brass Edge", "Mallet", "Sweep Up", "Sweep Down", "Fold Deep",
     "Breath", "Night Sky"],
]


def make_tables(tmp):
    tables = ps.Tables(tmp)
    for number, names in enumerate(NAMES):
        for i, name in enumerate(names):
            low = 40 + 23 * i + 7 * number
            # A sweep across the frames, so each picture shows its wave changing.
            ps.make_wav(os.path.join(tables.dir, name + ".wav"), frames=32,
                        freq=f"{low}-{low * (2 + i % 4)}", wave=WAVES[(i + number) % len(WAVES)])
    return tables


def drive_image(tmp, name, fill=None):
    content = os.path.join(tmp, name)
    os.makedirs(os.path.join(content, "VST2 Plugins"))
    if fill:
        fill(ps.make_plugin_folder(content))
    return ps.make_drive_image(os.path.join(tmp, name + ".img"), content, size_mb=256)


def manager_pictures(tmp, out):
    tables = make_tables(tmp)
    image = drive_image(tmp, "full", lambda folder: tables.fill(folder, NAMES))
    with ps.PageWindow(drives=[(image, DRIVE)]) as w:
        p = ps.Page(w)
        p.wait(lambda: p.text("lead").startswith("Your MPC was found:"), "the lead")
        w.screenshot(os.path.join(out, "window-connect.png"))
        p.click("mode-usb")
        p.wait(p.on_manager, "the manager", timeout=120)
        p.wait(lambda: p.js("return [...document.querySelectorAll('#lists .thumb img')].every(i => !i.hidden)"),
               "the thumbnails", timeout=120)
        w.screenshot(os.path.join(out, "window-manager.png"))
        p.click("write")
        p.wait(lambda: p.text("log").count("\n") >= 6, "a few lines of the log", timeout=120)
        w.screenshot(os.path.join(out, "window-write.png"))
        p.wait_box(timeout=600)


def install_pictures(tmp, out):
    image = drive_image(tmp, "empty")
    web = ps.DownloadServer(tmp)
    try:
        web.release("1.4.2", 2)
        web.route("/dl/ZOLT-Borva-1.4.2-Gen2.zip",
                  {"mode": "slowbody", "delay": 3, "file": "dl/ZOLT-Borva-1.4.2-Gen2.zip"})
        with ps.PageWindow(drives=[(image, DRIVE)], env={"ZOLT_BORVA_WM_DOWNLOAD": web.url}) as w:
            p = ps.Page(w)
            p.wait(lambda: p.text("lead").startswith("Your MPC was found ("), "the lead")
            p.click("mode-usb")
            p.wait(lambda: p.shown("install-panel"), "the install panel")
            p.click("install")
            p.wait(lambda: p.dialog_open("gen-dialog"), "the generation dialog")
            w.screenshot(os.path.join(out, "window-generation.png"))
            p.click("gen-2")
            p.wait(lambda: p.text("busy").startswith("Downloading"), "the download")
            w.screenshot(os.path.join(out, "window-install.png"))
            p.wait_box(timeout=120)
    finally:
        web.stop()


def main():
    ps.skip_unless_available(loop=True)
    out = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "docs/images")
    tmp = tempfile.mkdtemp(prefix="zb-page-pictures-")
    try:
        manager_pictures(os.path.join(tmp, "a"), out)
        install_pictures(os.path.join(tmp, "b"), out)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
