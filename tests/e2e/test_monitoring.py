"""Monitoring as a person uses it: open the device, type a folder and a length of two
seconds, start monitoring, wait about nine seconds, press Esc. The folder then holds
back-to-back files named after their start times, each about two seconds long, and the
test pattern's frame numbers run on from file to file with no frame lost or doubled.
Into a folder that does not exist, monitoring opens no box, the status bar says why it
waits (naming the folder; read from the log, which carries every notice it shows) and it
starts recording by itself once the folder is there."""
import os
import re
import shutil
import time

from harness import Session, fresh_folder, main_guard, probe, wait_until, listed
from support.sequence_strip import decode_many

# Client coordinates of the main window (its form description).
SEGMENT_SECONDS = 2
MONITOR_SECONDS = 9.0
NAME = re.compile(r"^(\d\d)(\d\d)(\d\d)(?:-\d+)?\.avi$")


def seconds_of_day(name):
    h, m, s = (int(g) for g in NAME.match(name).groups())
    return h * 3600 + m * 60 + s


def day_difference(later, earlier):
    """Seconds from `earlier` to `later` on a 24-hour clock (a run may pass midnight)."""
    return (later - earlier) % 86400


def wait_for_settled_folder(folder):
    """The names in `folder` once no file has come or gone for 1.5 s."""
    def settled():
        names = sorted(listed(folder))
        time.sleep(1.5)
        return names if names == sorted(listed(folder)) and names else None
    return wait_until(settled, timeout=30, interval=0.1, what="the segments to settle")


def notices(s):
    """The texts the status bar's notice panel has shown, in order (each is logged once, when
    it appears), with the log's prefix taken off."""
    with open(s.app_log, "rb") as log:
        lines = log.read().decode("utf-8", "replace").splitlines()
    return [l.split("recorder.notice: ", 1)[1] for l in lines if "recorder.notice: " in l]


def test():
    with Session("test_monitoring") as s:
        folder = fresh_folder(os.path.join(s.out, "segments"))

        s.start()
        s.open_device()

        s.set_text("Edit1", folder)
        s.set_text("Edit2", str(SEGMENT_SECONDS))
        s.screenshot("02_folder_and_length")
        start_caption = s.control_region("Button9")
        s.click_control("Button9")
        clicked_at = time.localtime()
        started = time.monotonic()
        print("monitoring on at %s" % time.strftime("%H:%M:%S", clicked_at))
        time.sleep(MONITOR_SECONDS / 2)
        s.screenshot("03_monitoring")
        assert s.control_region("Button9") != start_caption, "the button still says start"
        while time.monotonic() - started < MONITOR_SECONDS:
            time.sleep(0.05)
        s.key("Escape")
        monitored = time.monotonic() - started
        print("Esc after %.2f s" % monitored)

        # Esc ended monitoring: no new file appears once the last one is finished.
        wait_for_settled_folder(folder)
        s.click_control("Edit2")  # focus and mouse where they were when the caption was taken
        s.screenshot("04_stopped")
        assert s.control_region("Button9") == start_caption, "the button did not return to start"
        assert s.alive(), "the program ended"
        assert s.find_windows() == [s.window], "a message box or another window is open"

        names = sorted(listed(folder), key=lambda n: os.stat(os.path.join(folder, n)).st_mtime)
        print("segments:", names)
        assert all(NAME.match(n) for n in names), "unexpected names: %s" % names
        expected_files = int(monitored // SEGMENT_SECONDS) + 1
        assert expected_files - 1 <= len(names) <= expected_files, "%d segments in %.1f s of %d s each" % (
            len(names), monitored, SEGMENT_SECONDS)

        first_start = seconds_of_day(names[0])
        clicked = clicked_at.tm_hour * 3600 + clicked_at.tm_min * 60 + clicked_at.tm_sec
        assert day_difference(first_start, clicked) <= 3, \
            "first segment %s starts too long after the click" % names[0]
        for earlier, later in zip(names, names[1:]):
            gap = day_difference(seconds_of_day(later), seconds_of_day(earlier))
            # Names have a resolution of one second and are taken when a segment starts, a
            # moment that varies by up to a tick; the frames themselves are checked below.
            assert 1 <= gap <= 4, "%s does not follow %s by about %d s" % (later, earlier, SEGMENT_SECONDS)

        paths = [os.path.join(folder, n) for n in names]
        total = 0.0
        for i, path in enumerate(paths):
            info = probe(path)
            print(names[i], {k: v for k, v in info.items() if k != "stderr"})
            assert info["frames"], "%s: no frames decoded" % names[i]
            total += info["duration"]
            if i < len(paths) - 1:  # the last one was cut short by Esc
                assert abs(info["duration"] - SEGMENT_SECONDS) <= 0.25, \
                    "%s lasts %.2f s" % (names[i], info["duration"])
            else:
                assert info["duration"] <= SEGMENT_SECONDS + 0.25, \
                    "%s lasts %.2f s" % (names[i], info["duration"])
        # Back to back: the files together cover the whole time monitoring was on.
        assert abs(total - monitored) <= 1.0, "%.2f s recorded in %.2f s" % (total, monitored)

        numbers = decode_many(paths)
        assert None not in numbers, "a frame whose number cannot be read (at %d)" % numbers.index(None)
        breaks = [(a, b) for a, b in zip(numbers, numbers[1:]) if b != a + 1]
        assert not breaks, "frame numbers jump (lost or doubled frames): %s" % breaks[:10]
        print("frames %d..%d in %d files" % (numbers[0], numbers[-1], len(paths)))


def test_missing_folder():
    with Session("test_monitoring_missing_folder") as s:
        folder = os.path.join(s.out, "not-yet")
        shutil.rmtree(folder, ignore_errors=True)

        s.start()
        s.open_device()
        s.set_text("Edit1", folder)
        s.set_text("Edit2", str(SEGMENT_SECONDS))
        s.click_control("Button9")

        # No box: the status bar says why monitoring waits (the log carries every notice the
        # bar shows), once, while it tries again every tick.
        waiting = wait_until(lambda: [l for l in notices(s) if l.startswith("監視等待中：")], timeout=20,
                             what="the status bar to say why monitoring waits")
        assert folder in waiting[0], "the notice does not name the folder: %s" % waiting[0]
        time.sleep(1.5)  # fifteen ticks' time for boxes (or notices) to pile up, were any opened
        s.screenshot("02_waiting")
        assert s.find_windows() == [s.window], "a box opened: %s" % s.find_windows()
        assert len([l for l in notices(s) if l.startswith("監視等待中：")]) == 1, "the notice changed: %s" % notices(s)
        assert not os.path.exists(folder), "monitoring made a folder it was not asked for"

        # The folder appears: monitoring resumes by itself.
        os.makedirs(folder)
        wait_until(lambda: listed(folder), timeout=20, what="a segment once the folder is there")
        s.key("Escape")
        names = wait_for_settled_folder(folder)
        print("segments:", names)
        assert all(NAME.match(n) for n in names), "unexpected names: %s" % names
        assert s.find_windows() == [s.window], "another box opened: %s" % s.find_windows()
        assert s.alive(), "the program ended"


def test_all():
    test()
    test_missing_folder()


if __name__ == "__main__":
    main_guard(test_all)
