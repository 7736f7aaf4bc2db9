"""Two copies of the program, two cameras: a private PipeWire server has two camera nodes of our
own, one numbering its frames from 0 and one from 500 000. The first copy records the camera it
starts with; the second chooses the other camera by its name in 設定格式 and records it at the
same time. Each file holds its own camera's frames only, in order, and plays in every reader."""
import os
import subprocess
import time

from harness import Session, main_guard, wait_for_file, wait_until
from support.private_pipewire import PrivatePipeWire
from support.sequence_strip import decode_frames
from test_pipewire_camera import check_readers, in_order

CAMERAS = {"Camera A": ("cam_a", 0), "Camera B": ("cam_b", 500000)}

os.environ["QT_LOGGING_RULES"] = "recorder.device.info=true"  # the log names the connected driver


def connected_camera(s):
    """The camera the copy's window connected to last, by its description."""
    with open(s.app_log, "rb") as log:
        lines = [l for l in log.read().decode("utf-8", "replace").splitlines() if "connected:" in l]
    return next((name for name in CAMERAS if lines and name in lines[-1]), None)


def choose_next_camera(s):
    """In 設定格式, the camera box (it has the focus) moves one name down and is confirmed."""
    s.click_control("Button3")
    dialog = s.wait_for_new_window()
    time.sleep(0.5)
    s.key("Down", window=dialog)
    s.key("Return", window=dialog)
    wait_until(lambda: dialog not in s.find_windows(), timeout=20, what="the format dialog to close")


def record(s, path):
    if os.path.exists(path):
        os.remove(path)
    s.choose_capture_file(path)
    s.key("F1")


def finish(s, path):
    s.key("F4")
    wait_for_file(path)
    wait_until(lambda: subprocess.run(["ffprobe", "-v", "error", path], capture_output=True).returncode == 0,
               timeout=20, what="%s to be finished" % path)


def test():
    with PrivatePipeWire() as pw, Session("test_two_copies_first") as first, \
            Session("test_two_copies_second") as second:
        for description, (node, first_number) in CAMERAS.items():
            pw.add_camera(node, description, first_number)

        first.start()
        first.open_device()
        wait_until(lambda: connected_camera(first), timeout=20, what="the first copy to connect to a camera")
        second.start()
        second.open_device()
        choose_next_camera(second)
        wait_until(lambda: connected_camera(second) not in (None, connected_camera(first)), timeout=20,
                   what="the second copy to connect to the other camera")
        print("first copy: %s, second copy: %s" % (connected_camera(first), connected_camera(second)))

        files = {first: os.path.join(first.out, "first.avi"), second: os.path.join(second.out, "second.avi")}
        for s, path in files.items():
            record(s, path)
        time.sleep(3.0)
        for s, path in files.items():
            finish(s, path)
        time.sleep(1.0)

        for s, path in files.items():
            check_readers(path)
            numbers = decode_frames(path)
            camera = connected_camera(s)
            low = CAMERAS[camera][1]
            print("%s (%s): %d frames, %s..%s" % (os.path.basename(path), camera, len(numbers), numbers[0], numbers[-1]))
            assert in_order(numbers), "%s: frames out of order or lost: %s" % (path, numbers)
            assert all(low <= n < low + 500000 for n in numbers), "%s holds frames of another camera" % path
            assert s.alive() and s.find_windows() == [s.window], "a box opened or a copy ended"


if __name__ == "__main__":
    main_guard(test)
