#!/usr/bin/env python3
"""The whole renderer in the real web view: a small plan through
scripts/render-plan, the MP4 read back with ffprobe and ffmpeg.

    whole_render_test.py BUILD_DIR

Needs the built storyreel-render-plan in BUILD_DIR, the page compiled in,
ffmpeg and a display (Xvfb is started when none is set)."""
import json
import os
import struct
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[3]
BUILD = Path(sys.argv.pop(1) if len(sys.argv) > 1 else ROOT / "build")
FPS = 30
# Colours come through 4:2:0 coding at quantizer 22 and, where text or an
# image is near, a little ringing: points sit in flat areas and may differ
# this much per channel.
TOLERANCE = 10


def hex_rgb(text):
    return tuple(int(text[i : i + 2], 16) for i in (1, 3, 5))


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, timeout=600, **kwargs)


class WholeRender(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The page loads local files through the asset protocol, whose scope is
        # the workspace root.
        root = Path(os.environ.get("TMPDIR", "/tmp")) / "storyreel"
        root.mkdir(parents=True, exist_ok=True)
        cls.work = Path(tempfile.mkdtemp(prefix="render-test-", dir=root))
        for name, colour in (("red", "0xc0392b"), ("teal", "0x16a085")):
            run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", f"color=c={colour}:s=640x480",
                 "-frames:v", "1", str(cls.work / f"{name}.png")]).check_returncode()
        run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=1.2",
             "-ar", "44100", "-ac", "1", str(cls.work / "narration.wav")]).check_returncode()

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["rm", "-rf", str(cls.work)])

    def plan(self, width=720, narration2="narration.wav"):
        w = self.work
        return {
            "format": {"width": width, "height": 1280, "fps": FPS},
            "durationMs": 4000,
            "scenes": [
                {"order": 0, "template": "editorial", "startMs": 0, "durationMs": 1500,
                 "headline": "Harbour lights return", "body": "The old quay is lit again after ten years.",
                 "images": [{"url": str(w / "red.png"), "startMs": 0},
                            {"url": str(w / "missing.png"), "startMs": 700}],
                 "audio": {"url": str(w / "narration.wav"), "durationMs": 1200}},
                {"order": 1, "template": "signal", "startMs": 1500, "durationMs": 1500,
                 "headline": "Night market", "body": "Stalls open at dusk.",
                 "images": [{"url": str(w / "teal.png"), "startMs": 0}]},
                {"order": 2, "kind": "outro", "template": "signal", "startMs": 3000, "durationMs": 1000,
                 "text": "Follow for more", "images": [],
                 "audio": {"url": str(w / narration2), "durationMs": 1200}},
            ],
        }

    def render(self, plan, name):
        plan_path = self.work / f"{name}.json"
        plan_path.write_text(json.dumps(plan))
        out = self.work / f"{name}.mp4"
        env = dict(os.environ, STORYREEL_BUILD_DIR=str(BUILD))
        result = run([str(ROOT / "scripts" / "render-plan"), str(plan_path), str(out), "--title", "Harbour"], env=env)
        return result, out

    def frame_rgb(self, video, index):
        result = subprocess.run(
            ["ffmpeg", "-v", "error", "-i", str(video), "-vf",
             f"select=eq(n\\,{index}),scale=in_color_matrix=bt709:in_range=tv:out_range=pc",
             "-vsync", "0", "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
            capture_output=True, timeout=120, check=True)
        self.assertEqual(len(result.stdout), 720 * 1280 * 3, f"frame {index} did not decode")
        return result.stdout

    def assert_colour(self, rgb, x, y, expected, what):
        at = (y * 720 + x) * 3
        got = tuple(rgb[at : at + 3])
        for c in range(3):
            self.assertLessEqual(abs(got[c] - expected[c]), TOLERANCE, f"{what} at {x},{y}: {got} != {expected}")

    def test_renders_a_plan_into_a_correct_mp4(self):
        result, video = self.render(self.plan(), "good")
        self.assertEqual(result.returncode, 0, result.stderr)

        data = video.read_bytes()
        boxes, at = [], 0
        while at + 8 <= len(data):
            size, kind = struct.unpack(">I4s", data[at : at + 8])
            if size == 1:
                size = struct.unpack(">Q", data[at + 8 : at + 16])[0]
            boxes.append(kind.decode())
            if size < 8:
                break
            at += size
        self.assertLess(boxes.index("moov"), boxes.index("mdat"), boxes)

        info = json.loads(run(["ffprobe", "-v", "error", "-count_frames", "-show_streams", "-of", "json",
                               str(video)]).stdout)
        streams = {s["codec_type"]: s for s in info["streams"]}
        v = streams["video"]
        self.assertEqual((v["codec_name"], v["profile"], v["pix_fmt"]), ("h264", "High", "yuv420p"))
        self.assertEqual((v["width"], v["height"], v["r_frame_rate"]), (720, 1280, "30/1"))
        self.assertEqual(v["nb_read_frames"], "120")  # ceil(4000 / 1000 * 30)
        self.assertEqual(streams["audio"]["codec_name"], "aac")

        # Frame 0: only the Editorial background is visible.
        first = self.frame_rgb(video, 0)
        for x, y in ((20, 20), (360, 640), (700, 1260)):
            self.assertEqual(len(first), 720 * 1280 * 3)
            self.assert_colour(first, x, y, hex_rgb("#f4efe5"), "Editorial background at 0 ms")
        # 600 ms into the Signal scene (past its 500 ms cross-fade and the
        # band's 250 ms ramp): the lime header band, right of the title.
        signal = self.frame_rgb(video, 63)
        self.assert_colour(signal, 715, 10, hex_rgb("#98e448"), "Signal header band")
        self.assert_colour(signal, 715, 1270, hex_rgb("#071605"), "Signal background")
        # The closing card's first frame shows only its (dark look) background.
        card = self.frame_rgb(video, 90)
        self.assert_colour(card, 360, 640, hex_rgb("#071605"), "closing card background")

    def test_failures_end_the_render_with_the_users_text(self):
        cases = (
            (self.plan(narration2="missing.wav"), "no-audio", "Couldn’t load audio for scene 3."),
            (self.plan(width=721), "odd-width", "This WebView doesn’t support H.264/AAC encoding."),
        )
        for plan, name, text in cases:
            with self.subTest(name):
                result, video = self.render(plan, name)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(text, result.stderr, result.stderr[-2000:])
                self.assertFalse(video.exists())


if __name__ == "__main__":
    unittest.main()
