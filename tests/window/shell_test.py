# SPDX-License-Identifier: GPL-3.0-or-later
"""The window shell against a stand-in service (zb-shell-stand-in): the seam
between the page and the service, apart from App."""

import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import REPO, BridgeError, Window, wait_for  # noqa: E402

STAND_IN = os.environ.get("ZB_STAND_IN_EXE") or os.path.join(REPO, "build", "tests", "window", "zb-shell-stand-in")
PROGRAM = os.environ.get("ZB_EXE") or os.path.join(REPO, "build", "zolt-borva-wm")
E2E = os.environ.get("ZB_E2E_EXE") or os.path.join(REPO, "build", "zolt-borva-wm-e2e")


class Seam(unittest.TestCase):
    """One session for the cases that leave the window as they found it."""

    @classmethod
    def setUpClass(cls):
        cls.w = Window(exe=STAND_IN, check_calls=False).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.w.close()

    def test_calls_answer_with_their_json_or_reject_with_the_text(self):
        w = self.w
        for args in [[], [0], ["text", "ünïcödé \u2028 \"quoted\" </script>"], [{"a": [1, 2.5, None, True]}]]:
            self.assertEqual(w.call("Echo", *args), args)
        cases = [("Fail", ["the MPC is not connected"], "the MPC is not connected"),
                 ("Fail", ["Two lines\nof text."], "Two lines\nof text."),
                 ("Nothing", [], "no operation Nothing"),
                 ("Throw", [], "Throw failed: thrown on purpose")]
        for name, args, text in cases:
            with self.subTest(name=name, args=args):
                with self.assertRaises(BridgeError) as caught:
                    w.call(name, *args)
                self.assertEqual(str(caught.exception), text)

    def test_calls_overlap(self):
        # A slow call does not hold up a quick one: each runs on its own thread.
        order = self.w.driver.execute_async_script(
            "const done = arguments[0]; const order = [];"
            "const slow = zbBridge.call('Wait', 1500).then(() => order.push('slow'));"
            "const quick = zbBridge.call('Echo', 'quick').then(() => order.push('quick'));"
            "Promise.all([slow, quick]).then(() => done(order));")
        self.assertEqual(order, ["quick", "slow"])

    def test_events_from_a_worker_arrive_in_order_before_the_answer(self):
        got = self.w.driver.execute_async_script(
            "const done = arguments[0]; const seen = [];"
            "zbBridge.on('tick', p => seen.push(p.i));"
            "zbBridge.call('EmitFromWorker', 'tick', 500).then(n => done({n, seen: seen.slice()}));")
        self.assertEqual(got["n"], 500)
        self.assertEqual(got["seen"], list(range(500)))

    def test_an_event_sent_before_the_page_existed_is_kept(self):
        # The stand-in sends "hello" from its start-up hook, before the page loads.
        got = self.w.driver.execute_async_script(
            "const done = arguments[0]; zbBridge.on('hello', p => done(p));")
        self.assertEqual(got, {"early": True})

    def test_events_before_the_first_subscription_are_delivered_in_order(self):
        w = self.w
        self.assertEqual(w.call("EmitFromWorker", "late", 3), 3)
        got = w.driver.execute_async_script(
            "const done = arguments[0]; const seen = [];"
            "zbBridge.on('late', p => { seen.push(p.i); if (seen.length === 3) done(seen); });")
        self.assertEqual(got, [0, 1, 2])

    def test_the_view_shows_only_the_programs_own_page(self):
        w = self.w
        d = w.driver
        for script in ["location.href = 'file:///etc/hostname'",
                       "location.href = 'http://127.0.0.1:9/'",
                       "location.href = 'app://main/other.html'"]:
            with self.subTest(script=script):
                d.execute_script(script)
                # The refusal is quick; a navigation that started would end the bridge.
                self.assertEqual(w.call("Echo", "still here"), ["still here"])
                self.assertEqual(d.current_url, "app://main/index.html")
        self.assertIsNone(d.execute_script("return window.open('app://main/index.html')"))
        self.assertEqual(len(d.window_handles), 1)
        # The page's own rules allow no network at all.
        blocked = d.execute_async_script(
            "const done = arguments[0];"
            "fetch('http://127.0.0.1:9/').then(() => done('fetched'), e => done('blocked'));")
        self.assertEqual(blocked, "blocked")

    def test_the_window_has_its_title_size_and_minimum(self):
        w = self.w
        window_id = w.window_id()
        self.assertIsNotNone(window_id)
        info = subprocess.run(["xwininfo", "-id", str(window_id)], env={"DISPLAY": w.display},
                              capture_output=True, text=True, check=True).stdout
        self.assertIn("Width: 1220", info)
        self.assertIn("Height: 980", info)
        hints = subprocess.run(["xprop", "-id", str(window_id), "WM_NORMAL_HINTS"], env={"DISPLAY": w.display},
                               capture_output=True, text=True, check=True).stdout
        self.assertIn("minimum size: 920 by 640", hints)
        self.assertNotIn("maximum size", hints)
        rect = w.driver.get_window_rect()
        self.assertEqual((rect["width"], rect["height"]), (1220, 980))
        # Centred on the 1920 x 1200 screen.
        self.assertEqual((rect["x"], rect["y"]), ((1920 - 1220) // 2, (1200 - 980) // 2))

    def test_a_screenshot_shows_the_page_on_its_background(self):
        path = os.path.join(self.w.tmp, "window.png")
        self.w.screenshot(path)
        with open(path, "rb") as f:
            png = f.read()
        self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
        # The page's connection screen, its lead made from the service's
        # answers (the stand-in knows neither Detect nor DetectDrive).
        lead = "Connect your MPC to this computer and put it into Controller Mode, or use the network."
        wait_for(lambda: self.w.driver.execute_script("return document.getElementById('lead').textContent") == lead,
                 what="the page's lead text")


class Reload(unittest.TestCase):
    def test_a_reloaded_page_gets_a_bridge_of_its_own(self):
        with Window(exe=STAND_IN, check_calls=False) as w:
            d = w.driver
            # The old page's call is still running when the page goes; its
            # answer must not resolve the new page's call of the same number.
            d.execute_script("zbBridge.call('Wait', 1000, 'for the old page')")
            d.refresh()
            wait_for(lambda: d.execute_script("return typeof zbBridge === 'object'"), what="the new bridge")
            self.assertEqual(w.call("Wait", 2000, "for the new page"), "for the new page")
            # Events still reach the new page, kept until it subscribes.
            self.assertEqual(w.call("EmitFromWorker", "again", 2), 2)
            got = d.execute_async_script(
                "const done = arguments[0]; const seen = [];"
                "zbBridge.on('again', p => { seen.push(p.i); if (seen.length === 2) done(seen); });")
            self.assertEqual(got, [0, 1])


class Dialogs(unittest.TestCase):
    def test_dialogs_and_questions_answered_from_the_file(self):
        with Window(exe=STAND_IN, check_calls=False) as w:
            w.answer_dialogs({"files": ["/music/a.wav", "/music/b.WAV"]},
                             {"cancel": True},
                             {"error": "the dialog failed"},
                             {"folder": "/media/MPC/VST2 Plugins"},
                             {"answer": True},
                             {"answer": False},
                             {"files": ["/x.wav"]})
            self.assertEqual(w.call("ChooseFiles"), ["/music/a.wav", "/music/b.WAV"])
            self.assertEqual(w.call("ChooseFiles"), [])
            with self.assertRaises(BridgeError) as caught:
                w.call("ChooseFolder", "/start")
            self.assertEqual(str(caught.exception), "the dialog failed")
            self.assertEqual(w.call("ChooseFolder", ""), "/media/MPC/VST2 Plugins")
            self.assertIs(w.call("Ask", "Go on?"), True)
            self.assertIs(w.call("Ask", "Go on?"), False)
            with self.assertRaises(BridgeError) as caught:
                w.call("ChooseFolder", "/x")
            self.assertIn("does not fit a folder dialog", str(caught.exception))
            self.assertEqual(w.call("ChooseFolder", "/y"), "", "no line left: cancelled")
            self.assertEqual(w.asked(), [
                {"files": "Add WAV files"}, {"files": "Add WAV files"},
                {"folder": "Choose the plugin folder", "start": "/start"},
                {"folder": "Choose the plugin folder", "start": ""},
                {"question": "Go on?"}, {"question": "Go on?"},
                {"folder": "Choose the plugin folder", "start": "/x"},
                {"folder": "Choose the plugin folder", "start": "/y"}])

    def test_dialogs_open_one_at_a_time_in_order(self):
        with Window(exe=STAND_IN, check_calls=False) as w:
            w.answer_dialogs(*({"folder": f"/f{i}"} for i in range(6)))
            got = w.driver.execute_async_script(
                "const done = arguments[0];"
                "Promise.all([0, 1, 2, 3, 4, 5].map(i => zbBridge.call('ChooseFolder', '/s' + i)))"
                "  .then(done);")
            self.assertEqual(sorted(got), [f"/f{i}" for i in range(6)])
            starts = [a["start"] for a in w.asked()]
            # Each call got the answer of the place its dialog took.
            self.assertEqual(sorted(starts), [f"/s{i}" for i in range(6)])
            self.assertEqual([f"/f{starts.index('/s' + str(i))}" for i in range(6)], got)


class NativeDialogs(unittest.TestCase):
    def test_with_no_answers_file_the_gtk_dialogs_show(self):
        # Closed as a window manager's close button would, each answers as cancelled.
        with Window(exe=STAND_IN, check_calls=False, env={"ZOLT_BORVA_WM_TEST_DIALOGS": None}) as w:
            shown = w.top_windows()
            for name, args, title, cancelled in [("ChooseFiles", [], "Add WAV files", []),
                                                 ("ChooseFolder", ["/tmp"], "Choose the plugin folder", ""),
                                                 ("ChooseFolder", ["/no/such/folder"], "Choose the plugin folder", ""),
                                                 ("Ask", ["Go on?"], "ZOLT Borva Wavetable Manager", False)]:
                with self.subTest(name=name, args=args):
                    w.driver.execute_script(
                        "window.__answer = null;"
                        "zbBridge.call(arguments[0], ...arguments[1]).then(v => { window.__answer = {v}; });",
                        name, args)
                    new = wait_for(lambda: {k: v for k, v in w.top_windows().items() if k not in shown},
                                   what=f"the dialog of {name}")
                    self.assertEqual(list(new.values()), [title])
                    self.assertIsNone(w.driver.execute_script("return window.__answer"), "waits for the dialog")
                    w.press_close(next(iter(new)))
                    got = wait_for(lambda: w.driver.execute_script("return window.__answer"), what="the answer")
                    self.assertEqual(got["v"], cancelled)
                    wait_for(lambda: w.top_windows().keys() == shown.keys(), what="the dialog to go")


class Closing(unittest.TestCase):
    def test_closing_asks_when_the_service_has_a_question(self):
        with Window(exe=STAND_IN, check_calls=False) as w:
            pid = w.program_pid()
            question = "A write to your MPC is still running. Close anyway?"
            w.call("SetCloseQuestion", question)
            w.answer_dialogs({"answer": False})
            w.press_close()
            wait_for(lambda: w.asked(), what="the question")
            self.assertEqual(w.asked(), [{"question": question}])
            self.assertEqual(w.call("Echo", "open"), ["open"], "answered no: the window stays")
            self.assertIsNotNone(w.window_id())

            w.answer_dialogs({"answer": True})
            w.press_close()
            wait_for(lambda: w.program_ended(pid), what="the program's end")
            self.assertEqual(w.asked(), [{"question": question}] * 2)

    def test_closing_does_not_wait_for_a_call_the_user_abandoned(self):
        with Window(exe=STAND_IN, check_calls=False) as w:
            pid = w.program_pid()
            w.driver.execute_script("zbBridge.call('Wait', 600000)")
            w.call("SetCloseQuestion", "A write to your MPC is still running. Close anyway?")
            w.answer_dialogs({"answer": True})
            w.press_close()
            wait_for(lambda: w.program_ended(pid), timeout=60, what="the program's end")

    def test_closing_without_a_question_ends_the_program(self):
        # Both ways: the close button, and WebDriver's close of the view.
        for close in [lambda w: w.press_close(), lambda w: w.driver.close()]:
            with Window(exe=STAND_IN, check_calls=False) as w:
                pid = w.program_pid()
                close(w)
                wait_for(lambda: w.program_ended(pid), what="the program's end")
                self.assertEqual(w.asked(), [])


class NoDisplay(unittest.TestCase):
    def test_without_a_display_the_reason_goes_to_standard_error(self):
        with tempfile.TemporaryDirectory() as tmp:
            env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
            env["ZOLT_BORVA_WM_DIR"] = tmp
            for exe in [STAND_IN, PROGRAM]:
                for args in [[], ["--debug"]]:
                    with self.subTest(exe=exe, args=args):
                        r = subprocess.run([exe, *args], env=env, capture_output=True, text=True, timeout=60)
                        self.assertEqual(r.returncode, 1)
                        self.assertEqual(r.stdout, "")
                        self.assertEqual(r.stderr,
                                         "cannot open the window: no display (DISPLAY and WAYLAND_DISPLAY are not set)\n")


class ShippedProgram(unittest.TestCase):
    def test_only_the_test_build_knows_the_test_variables(self):
        for exe, knows in [(PROGRAM, False), (E2E, True)]:
            # The program and the window's module it loads, beside it in the build.
            code = b""
            for part in (exe, exe + "-window.so"):
                with open(part, "rb") as f:
                    code += f.read()
            for name in (b"ZOLT_BORVA_WM_TEST_DIALOGS", b"ZOLT_BORVA_WM_TEST_ASKED"):
                with self.subTest(exe=exe, name=name):
                    self.assertEqual(name in code, knows)


if __name__ == "__main__":
    unittest.main()
