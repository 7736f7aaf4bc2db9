"""A recording is never destroyed and the user is never trapped, through the real window:
- F1, F4, F1 into one chosen file: the second take goes to "name-1.avi";
- F1 after monitoring goes to the chosen file, never into the last segment;
- a refused file name is said in a box naming the reason, and the last good name stays;
- an existing file chosen in the save dialog is replaced only after a yes, by the next
  recording only;
- monitoring into a missing folder opens no box: Esc stops it at once; the default folder is
  made when monitoring starts into it;
- SIGTERM, SIGINT, SIGHUP and a main window destroyed from outside finalise the file and end
  the program; a file-size limit ends a recording, not the program;
- a kill in the first milliseconds leaves no file that does not play.
After each step every earlier file still reads whole, with the same frame numbers."""
import glob
import os
import random
import shutil
import signal
import subprocess
import time

from harness import CONTROLS, HarnessError, Session, fresh_folder, main_guard, probe, wait_until
from support.sequence_strip import decode_frames

os.environ["QT_LOGGING_RULES"] = "recorder.*=true"


def frames_of(path):
    info = probe(path)
    assert info["frames"], "%s holds no frame: %s" % (path, info["stderr"])
    numbers = decode_frames(path)
    assert None not in numbers, "%s has frames whose number cannot be read" % path
    return numbers


class Kept:
    """The frame numbers of every file recorded so far, to check that none changes."""

    def __init__(self):
        self.files = {}

    def add(self, path):
        self.files[path] = frames_of(path)
        return self.files[path]

    def check(self):
        for path, numbers in self.files.items():
            assert os.path.isfile(path), "%s is gone" % path
            assert frames_of(path) == numbers, "%s was changed" % path


def record(s, seconds=1.5):
    s.key("F1")
    time.sleep(seconds)
    s.key("F4")


def log_text(s):
    with open(s.app_log, "rb") as f:
        return f.read().decode("utf-8", "replace")


def wait_for_log(s, text, timeout=20):
    wait_until(lambda: text in log_text(s), timeout=timeout, what="the log line %r" % text)


def answer_box(s, known, keys, shot):
    """Waits for a new window (a message box), screenshots it, answers with `keys`."""
    box = s.wait_for_new_window(known)
    time.sleep(0.3)
    s.screenshot(shot)
    s.key(*keys, window=box)
    wait_until(lambda: box not in s.find_windows(), timeout=10, what="the box to close")
    s.focus()


def type_in_save_dialog(s, path):
    """Opens 設定檔名, types a full path and presses Enter; returns the windows that were
    open before and the dialog."""
    known = s.find_windows()
    s.click_control("Button8")
    dialog = s.wait_for_new_window(known)
    time.sleep(0.5)
    s.key("ctrl+a", window=dialog)
    s.type_text(path, window=dialog)
    s.key("Return", window=dialog)
    return known, dialog


def single_recordings_never_overwrite():
    with Session("test_never_lose_a_recording") as s:
        s.start()
        s.open_device()
        kept = Kept()
        take = os.path.join(s.out, "take.avi")
        for old in glob.glob(os.path.join(s.out, "take*.avi")):
            os.remove(old)
        s.choose_capture_file(take)

        # F1, F4, F1: the second take goes beside the first.
        record(s)
        wait_for_log(s, 'recording ended: file "%s"' % take)
        kept.add(take)
        record(s)
        second = os.path.join(s.out, "take-1.avi")
        wait_for_log(s, 'recording ended: file "%s"' % second)
        kept.add(second)
        kept.check()

        # Monitoring into another folder, stopped; then F1 goes to the chosen file's next
        # free name, never into the last segment.
        folder = fresh_folder(os.path.join(s.out, "segments"))
        s.set_text("Edit1", folder)
        s.set_text("Edit2", "1")
        s.click_control("Button9")
        wait_until(lambda: len(glob.glob(os.path.join(folder, "*.avi"))) >= 2, timeout=20,
                   what="two monitoring segments")
        s.key("Escape")
        wait_for_log(s, "monitoring stopped")
        time.sleep(1.5)
        segments = sorted(glob.glob(os.path.join(folder, "*.avi")))
        for segment in segments:
            kept.add(segment)
        record(s)
        third = os.path.join(s.out, "take-2.avi")
        wait_for_log(s, 'recording ended: file "%s"' % third)
        kept.add(third)
        assert sorted(glob.glob(os.path.join(folder, "*.avi"))) == segments, "F1 recorded into the segment folder"
        kept.check()

        # A refused name is said once, with its reason; the last good name stays.
        missing = os.path.join(s.out, "no-such-folder", "x.avi")
        known, _ = type_in_save_dialog(s, missing)
        wait_for_log(s, "capture file refused: " + missing)
        time.sleep(1.0)
        s.screenshot("refused_name")
        for window in s.find_windows():
            if window not in known:
                s.key("Escape", window=window)
                time.sleep(0.3)
        wait_until(lambda: set(s.find_windows()) <= set(known), timeout=10, what="the dialogs to close")
        s.focus()
        record(s)
        fourth = os.path.join(s.out, "take-3.avi")
        wait_for_log(s, 'recording ended: file "%s"' % fourth)
        kept.add(fourth)
        assert not os.path.exists(missing)

        # An existing file chosen again: the dialog asks; after a yes the next recording
        # replaces it, and the one after goes to the next free name.
        known, dialog = type_in_save_dialog(s, take)
        answer_box(s, known + [dialog], ["alt+y"], "replace_question")
        wait_until(lambda: dialog not in s.find_windows(), timeout=10, what="the save dialog to close")
        s.focus()
        record(s)
        wait_for_log(s, 'recording ended: file "%s"' % take, timeout=20)
        time.sleep(0.5)
        replaced = frames_of(take)
        assert replaced != kept.files[take], "the confirmed file was not replaced"
        kept.files[take] = replaced
        record(s)
        fifth = os.path.join(s.out, "take-4.avi")
        wait_for_log(s, 'recording ended: file "%s"' % fifth)
        kept.add(fifth)
        kept.check()
        print("single recordings:", {os.path.basename(p): len(n) for p, n in kept.files.items()})


def monitoring_never_traps():
    with Session("test_never_lose_a_recording") as s:
        default_folder = os.path.join(s.home, "capture")
        shutil.rmtree(default_folder, ignore_errors=True)
        s.start()
        s.open_device()
        # A missing folder: no box; Esc ends monitoring at once.
        s.set_text("Edit1", os.path.join(s.out, "missing-folder"))
        s.set_text("Edit2", "2")
        known = s.find_windows()
        s.click_control("Button9")
        wait_for_log(s, "monitoring waits:")
        time.sleep(1.0)
        s.screenshot("monitoring_waits")
        assert s.find_windows() == known, "a box opened while monitoring waits"
        s.key("Escape")
        wait_for_log(s, "monitoring stopped", timeout=5)
        assert log_text(s).count("monitoring waits:") == 1, "the reason was logged more than once"

        # The default folder is made when monitoring starts into it.
        s.set_text("Edit1", default_folder)
        s.click_control("Button9")
        wait_until(lambda: glob.glob(os.path.join(default_folder, "*.avi")), timeout=20,
                   what="a segment in ~/capture")
        s.key("Escape")
        wait_for_log(s, "monitoring stopped")
        time.sleep(1.0)
        for segment in glob.glob(os.path.join(default_folder, "*.avi")):
            frames_of(segment)


def polite_endings_finalise():
    cases = [("SIGTERM", signal.SIGTERM), ("SIGINT", signal.SIGINT), ("SIGHUP", signal.SIGHUP),
             ("windowclose", None)]
    for name, number in cases:
        with Session("test_never_lose_a_recording") as s:
            s.start()
            s.open_device()
            target = os.path.join(s.out, "ending-%s.avi" % name)
            if os.path.exists(target):
                os.remove(target)
            s.choose_capture_file(target)
            s.key("F1")
            time.sleep(2.0)
            if number is None:
                s.xdotool("windowclose", str(s.window), check=False)
            else:
                s.app.send_signal(number)
            try:
                s.app.wait(timeout=15)
            except subprocess.TimeoutExpired:
                raise HarnessError("%s did not end the program" % name)
            log = log_text(s)
            assert 'recording ended: file "%s"' % target in log, "%s: no end line" % name
            info = probe(target)
            assert info["frames"] and info["duration"] > 1.0, "%s: %s" % (name, info)
            frames_of(target)
            print(name, "finalised", info["frames"], "frames")


def a_file_size_limit_ends_the_recording_not_the_program():
    with Session("test_never_lose_a_recording") as s:
        s.start()
        s.open_device()
        target = os.path.join(s.out, "size-limit.avi")
        if os.path.exists(target):
            os.remove(target)
        s.choose_capture_file(target)
        subprocess.run(["prlimit", "--pid", str(s.app.pid), "--fsize=400000"], check=True)
        s.key("F1")
        wait_for_log(s, 'recording ended: file "%s"' % target, timeout=30)
        time.sleep(0.5)
        assert s.alive(), "the file-size limit ended the program"
        frames_of(target)


def an_early_kill_leaves_no_file_that_does_not_play():
    rounds = 5
    for attempt in range(rounds):
        with Session("test_never_lose_a_recording") as s:
            s.start()
            s.open_device()
            folder = fresh_folder(os.path.join(s.out, "early-kill"))
            s.choose_capture_file(os.path.join(folder, "early.avi"))
            s.key("F1")
            time.sleep(random.uniform(0.0, 0.3))
            s.app.send_signal(signal.SIGKILL)
            s.app.wait(timeout=10)
            for path in glob.glob(os.path.join(folder, "*")):
                frames_of(path)


def test():
    single_recordings_never_overwrite()
    monitoring_never_traps()
    polite_endings_finalise()
    a_file_size_limit_ends_the_recording_not_the_program()
    an_early_kill_leaves_no_file_that_does_not_play()


if __name__ == "__main__":
    main_guard(test)
