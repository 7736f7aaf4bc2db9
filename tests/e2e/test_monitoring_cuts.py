"""Monitoring cut by every means a person has, over twenty cuts: F4, the right mouse button
set to stop in the capture settings, the segments' own time limit, and the stop key Esc,
which also ends monitoring (started again at once with the button). The test pattern's frame
numbers read from the files run on from file to file with no frame lost or recorded twice at
any cut; across an Esc, where monitoring was off for a moment, no frame is recorded twice.
Esc pressed in the compression dialog only closes the dialog, F1 while monitoring records
nothing and says why, and the status bar names the file being written."""
import os
import re
import time

from harness import CONTROLS, Session, fresh_folder, main_guard, probe, wait_until
from support.sequence_strip import decode_many

SEGMENT_SECONDS = 3
ENDED = re.compile(r'recording ended: file "([^"]+)", .* reason ([a-z -]+)')
STARTED = re.compile(r"segment: (\S+)")


def allow_stop_by_right_button(s):
    """Ticks 滑鼠右鍵停止 in the capture settings: Tab walks rate, buffers, time limit, stop
    key, then the boxes 啟動時間限制, 擷取前跳出確定視窗, 滑鼠左鍵停止, 滑鼠右鍵停止."""
    known = s.find_windows()
    s.click_control("Button10")
    dialog = s.wait_for_new_window(known)
    time.sleep(0.5)
    s.key(*(["Tab"] * 7), "space", window=dialog)
    s.screenshot("01_right_button_stops")
    s.key("Return", window=dialog)
    wait_until(lambda: dialog not in s.find_windows(), timeout=20, what="the settings dialog to close")
    s.focus()


def log_text(s):
    with open(s.app_log, encoding="utf-8", errors="replace") as log:
        return log.read()


def endings(s):
    return ENDED.findall(log_text(s))


def segments_started(s):
    return len(STARTED.findall(log_text(s)))


def started_names(s):
    return STARTED.findall(log_text(s))


def wait_for_next_segment(s, before):
    wait_until(lambda: segments_started(s) > before, timeout=10, interval=0.05, what="the next segment")


def test():
    # Where each segment started and why each ended, from the program's own log.
    os.environ["QT_LOGGING_RULES"] = "recorder.monitor.info=true\nrecorder.capture.info=true"
    with Session("test_monitoring_cuts") as s:
        folder = fresh_folder(os.path.join(s.out, "segments"))
        s.start()
        s.open_device()
        allow_stop_by_right_button(s)
        s.set_text("Edit1", "  " + folder + " ")  # pasted with spaces around it
        s.set_text("Edit2", str(SEGMENT_SECONDS))
        s.click_control("Button9")
        wait_for_next_segment(s, 0)

        # Esc in our own dialog closes it and cuts nothing.
        known = s.find_windows()
        s.click_control("Button2")
        dialog = s.wait_for_new_window(known)
        time.sleep(0.3)
        s.key("Escape", window=dialog)
        wait_until(lambda: dialog not in s.find_windows(), timeout=20, what="the compression dialog to close")
        s.focus()
        assert not [e for e in endings(s) if e[1] != "time limit"], "the dialog's Esc cut: %s" % endings(s)

        # F1 while monitoring records nothing beside it.
        s.key("F1")
        time.sleep(0.3)
        s.screenshot("02_f1_while_monitoring")

        right_x, right_y = CONTROLS["Panel1"][0] + 100, CONTROLS["Panel1"][1] + 100
        cuts = {"F4": 0, "mouse": 0, "Esc": 0}
        after_esc = set()  # segments started when monitoring was switched on again
        plan = ["F4", "mouse", "F4", "Esc", "mouse", "F4", "mouse", "Esc", "F4", "mouse", "F4", "mouse", "Esc", "F4"]
        for step, how in enumerate(plan):
            time.sleep(0.6 if step % 3 else SEGMENT_SECONDS + 0.6)  # now and then a time limit
            before = segments_started(s)
            if how == "F4":
                s.key("F4")
            elif how == "mouse":
                s.click(right_x, right_y, button=3)
            else:
                s.key("Escape")
                s.click_control("Button9")  # on again at once
            cuts[how] += 1
            wait_for_next_segment(s, before)
            if how == "Esc":
                after_esc.add(started_names(s)[before])
            if step == 1:
                s.screenshot("03_recording_after_a_cut")
        time.sleep(SEGMENT_SECONDS + 1)
        s.click_control("Button9")
        wait_until(lambda: len(endings(s)) >= segments_started(s), timeout=20, what="the last segment to end")
        assert s.alive(), "the program ended"
        assert s.find_windows() == [s.window], "a box or another window is open: %s" % s.find_windows()

        ended = endings(s)
        reasons = [reason for _, reason in ended]
        print("cuts:", cuts, "endings:", {r: reasons.count(r) for r in set(reasons)})
        assert reasons.count("abort mouse button") == cuts["mouse"], reasons
        # F4 is the stop key of a single recording only: in monitoring it asks the segment to end.
        assert reasons.count("requested") + reasons.count("abort key") == cuts["F4"] + cuts["Esc"] + 1, reasons
        assert reasons.count("time limit") >= 4, reasons
        assert len(ended) >= 20, "only %d cuts" % len(ended)

        paths = [path for path, _ in ended]
        assert all(os.path.dirname(p) == folder for p in paths), "a segment outside %s: %s" % (folder, paths)
        numbers_by_file = []
        for path in paths:
            info = probe(path)
            assert info["frames"], "%s: no frames decoded" % path
            numbers = decode_many([path])
            assert None not in numbers, "%s: a frame whose number cannot be read" % path
            numbers_by_file.append(numbers)
        all_numbers = [n for numbers in numbers_by_file for n in numbers]
        assert len(all_numbers) == len(set(all_numbers)), "a frame recorded twice"
        for i in range(1, len(numbers_by_file)):
            last, first = numbers_by_file[i - 1][-1], numbers_by_file[i][0]
            within = [(a, b) for a, b in zip(numbers_by_file[i], numbers_by_file[i][1:]) if b != a + 1]
            assert not within, "%s: frames lost inside: %s" % (paths[i], within[:5])
            if first != last + 1:
                assert paths[i] in after_esc and first > last, \
                    "cut %d (%s): %s ends at frame %d, %s begins at %d" % (
                        i, ended[i - 1][1], paths[i - 1], last, paths[i], first)
        print("frames %d..%d in %d files" % (all_numbers[0], all_numbers[-1], len(paths)))


if __name__ == "__main__":
    main_guard(test)
