# SPDX-License-Identifier: GPL-3.0-or-later
"""A recording added in the real window with the real service: "Add a
recording…" beside each list's Add, its dialog, the texts for a recording
made into a wavetable and for a sound with no steady pitch, and the result
heard and drawn as any wavetable is. One session; its steps run in order."""

import base64
import os
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import page_support as ps  # noqa: E402

ps.skip_unless_available()


class AddRecording(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        ps.open_drop_case(cls, "zb-page-recording-", [["Saw 01"], [], []], {
            # 40 frames' worth of a 220 Hz sine: about 1.9 s of one note.
            "Voice.wav": dict(frames=40, freq=220),
        })
        noise = os.path.join(os.path.dirname(cls.paths["Voice.wav"]), "Noise.wav")
        subprocess.run(["sox", "-D", "-n", "-r", "44100", "-b", "16", noise, "synth", "2", "whitenoise"], check=True)
        cls.paths["Noise.wav"] = noise

    @classmethod
    def tearDownClass(cls):
        ps.close_case(cls)

    def test_add_a_recording(self):
        p, w = self.p, self.w
        p.wait(lambda: p.lists()[0] == ["Saw 01"], "the lists")
        buttons = p.all("#lists .add-recording")
        self.assertEqual([b.text for b in buttons], ["Add a recording…"] * 3)
        self.assertEqual([b.get_attribute("aria-label") for b in buttons],
                         [f"Add a recording to USER {n}" for n in (1, 2, 3)])

        w.answer_dialogs({"files": [self.paths["Voice.wav"], self.paths["Noise.wav"]]})
        p.all('#lists [data-list="1"] .add-recording')[0].click()
        p.wait(lambda: p.message()[0].startswith("Added"), "the recording's Add")
        self.assertEqual(p.message(), [
            "Added to USER 2: Voice (a recording at 220 Hz made into 256 frames). "
            "Not added: Noise.wav: the sound has no steady pitch", True])
        self.assertEqual(w.asked()[-1], {"files": "Add a recording to USER 2"})
        self.assertEqual(p.lists()[1], ["Voice"])
        self.assertEqual(p.library()["lists"][1][0]["frames"], 256)

        # Heard as any wavetable is: its samples, frame after frame, peaking at 1.
        raw = base64.b64decode(w.call("Samples", p.library()["lists"][1][0]["id"]))
        self.assertEqual(len(raw), 256 * 2048 * 4)
        peak = max(abs(v) for (v,) in struct.iter_unpack("<f", raw))
        self.assertAlmostEqual(peak, 1.0, places=5)

        # Drawn as any wavetable is.
        p.wait(lambda: p.js("return [...document.querySelectorAll('#lists [data-list=\"1\"] .thumb img')]"
                            ".every(i => !i.hidden && i.src.startsWith('data:image/png'))"), "the thumbnail")
        self.assertEqual(p.lists(), p.service_names())


if __name__ == "__main__":
    unittest.main()
