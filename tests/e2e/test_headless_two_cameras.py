"""Two services side by side, one per camera, with no display: a private PipeWire server has two
camera nodes of our own, one numbering its frames from 0 and one from 500 000. Each headless
recorder is given its camera by the name 設定格式 lists, monitors into its own folder for a few
seconds and ends on SIGTERM with status 0; each folder holds its own camera's frames only, in
order, in files that play."""
import contextlib
import os
import shutil
import tempfile
import time

from harness import Headless, end_with_sigterm, fresh_folder, main_guard, output_dir, probe, wait_until, listed
from support.private_pipewire import PrivatePipeWire
from support.sequence_strip import decode_many
from test_pipewire_camera import in_order

CAMERAS = {"Camera A": ("cam_a", 0), "Camera B": ("cam_b", 500000)}
RUN_SECONDS = 4.0


def test():
    binary = os.path.abspath(os.environ["RECORDER_BIN"])
    out = output_dir("test_headless_two_cameras")
    home = tempfile.mkdtemp(prefix="recorder-home-")
    runs = []
    try:
        with PrivatePipeWire() as pw, contextlib.ExitStack() as stack:
            for description, (node, first_number) in CAMERAS.items():
                pw.add_camera(node, description, first_number)
            for description in CAMERAS:
                folder = fresh_folder(os.path.join(out, CAMERAS[description][0]))
                app = stack.enter_context(Headless(
                    [binary, "--headless", "--monitor", folder, "--length", "2", "--no-sound",
                     "--camera", description + " (PipeWire)"], home, folder + ".log"))
                runs.append((description, folder, app))
            for _, folder, app in runs:
                wait_until(lambda: listed(folder) or not app.running(), timeout=30, what="a first file")
            time.sleep(RUN_SECONDS)
            statuses = end_with_sigterm(*(app for _, _, app in runs))

        for (description, folder, app), status in zip(runs, statuses):
            print("--- %s ---\n%s" % (description, app.output()))
            assert status == 0, "%s: status %d after SIGTERM" % (description, status)
            paths = sorted((os.path.join(folder, n) for n in listed(folder)), key=os.path.getmtime)
            assert len(paths) >= 2, "%s: %s" % (description, paths)
            for path in paths:
                assert probe(path)["frames"], "%s has no frames" % path
            numbers = decode_many(paths)
            low = CAMERAS[description][1]
            print("%s: %d files, frames %s..%s" % (description, len(paths), numbers[0], numbers[-1]))
            assert in_order(numbers), "%s: frames out of order or lost: %s" % (description, numbers)
            assert all(low <= n < low + 500000 for n in numbers), "%s holds frames of another camera" % description
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main_guard(test)
