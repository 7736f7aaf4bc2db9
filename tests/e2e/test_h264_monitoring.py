"""Monitoring in H.264 from the command line, with no display: one-second files for about six
seconds. Every file decodes alone without a message (ffmpeg -v error), begins with a key frame,
holds H.264 and its share of frames, and the test pattern's frame numbers run on from file to
file. The log says once which encoder is used (this machine has no hardware encoder: x264).
--list-codecs names every codec and each hardware encoder; a codec or quality the program does
not know, and a date and time asked of copied frames, are refused with status 2."""
import os
import shutil
import subprocess
import tempfile
import time

from harness import Headless, end_with_sigterm, fresh_folder, main_guard, output_dir, probe, wait_until, listed
from support.sequence_strip import decode_many

RUN_SECONDS = 6.0


def first_packet_is_key(path):
    result = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                             "packet=flags", "-read_intervals", "%+#1", "-of", "csv=p=0", path],
                            capture_output=True, text=True, timeout=60)
    return result.stdout.strip().startswith("K")


def decodes_silently(path):
    result = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "null", "-"],
                            capture_output=True, text=True, timeout=120)
    return result.returncode == 0 and not result.stderr.strip(), result.stderr


def test():
    binary = os.path.abspath(os.environ["RECORDER_BIN"])
    out = output_dir("test_h264_monitoring")
    home = tempfile.mkdtemp(prefix="recorder-home-")
    try:
        listing = subprocess.run([binary, "--list-codecs"], capture_output=True, text=True, timeout=60,
                                env={**os.environ, "HOME": home})
        print(listing.stdout)
        assert listing.returncode == 0, listing.stderr
        for name in ("mjpeg", "h264", "mpeg4", "ffv1", "raw", "copy", "VAAPI", "V4L2 M2M", "x264"):
            assert name in listing.stdout, "--list-codecs lacks %r" % name

        folder = fresh_folder(os.path.join(out, "segments"))
        for args, expected in ((["--codec", "h265"], "不認得的壓縮方式「h265」"),
                               (["--quality", "0"], "「0」不是 1 到 100 的整數"),
                               (["--quality", "101"], "「101」不是 1 到 100 的整數"),
                               (["--codec", "copy", "--timestamp"], "無法加上日期與時間"),
                               (["--codec", "h264", "--codec", "mjpeg"], "只能給一次")):
            wrong = subprocess.run([binary, "--headless", "--monitor", folder] + args, capture_output=True, text=True,
                                   timeout=30, env={**os.environ, "HOME": home})
            print(" ".join(args), "->", wrong.returncode, wrong.stderr.splitlines()[:1])
            assert wrong.returncode == 2 and expected in wrong.stderr, (args, wrong.returncode, wrong.stderr)
            assert listed(folder) == [], "%s recorded" % args

        argv = [binary, "--headless", "--monitor", folder, "--length", "1", "--codec", "h264", "--no-sound"]
        with Headless(argv, home, os.path.join(out, "recorder.log")) as app:
            wait_until(lambda: listed(folder) or not app.running(), timeout=20, what="the first file")
            time.sleep(RUN_SECONDS)
            assert app.running(), "the recorder ended by itself with status %s" % app.process.returncode
            status, = end_with_sigterm(app)
        said = app.output()
        print(said)
        assert status == 0, "status %d after SIGTERM" % status
        assert said.count("H.264 encoder:") == 1, "the encoder should be said once"

        paths = sorted((os.path.join(root, name) for root, _, names in os.walk(folder) for name in names
                        if name.endswith(".avi")), key=os.path.getmtime)
        print("files:", [os.path.relpath(p, folder) for p in paths])
        assert len(paths) >= 4, paths
        for path in paths:
            clean, said = decodes_silently(path)
            assert clean, "%s does not decode alone: %s" % (path, said)
            assert first_packet_is_key(path), "%s does not begin with a key frame" % path
            info = probe(path)
            assert info["codec"] == "h264", info
        # The last file may be short: it ended at SIGTERM.
        for path in paths[:-1]:
            frames = probe(path)["frames"]
            assert 13 <= frames <= 17, "%s holds %s frames for one second at 15 frames/s" % (path, frames)
        numbers = decode_many(paths)
        breaks = [(a, b) for a, b in zip(numbers, numbers[1:]) if a is None or b != a + 1]
        assert None not in numbers and not breaks, "frame numbers do not run on: %s" % breaks[:10]
        print("frames %d..%d in %d files" % (numbers[0], numbers[-1], len(paths)))
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main_guard(test)
