"""A single recording as a person makes one: open the device, choose a file in the save
dialog, F1, about three seconds, F4; the file then holds about three seconds of frames."""
import os
import time

from harness import CONTROLS, Session, main_guard, probe, wait_for_file, wait_until
from support.sequence_strip import decode_frames

STATE_PANEL = CONTROLS["StatusPanel0"]  # the state text
FRAME_PANEL = CONTROLS["StatusPanel1"]  # the frame number
RECORD_SECONDS = 3.0


def test():
    with Session("test_single_recording") as s:
        s.start()
        standby_state = s.open_device()

        # Choose the file: the save dialog opens; type the full path into its name field.
        target = os.path.join(s.out, "single.avi")  # kept among the outputs for a look
        if os.path.exists(target):
            os.remove(target)
        s.choose_capture_file(target, shot="02_save_dialog")
        before_f1 = time.monotonic()
        s.key("F1")
        started = time.monotonic()
        time.sleep(1.0)
        s.screenshot("03_recording_1s")
        recording_state = s.region(*STATE_PANEL)
        first_number = s.region(*FRAME_PANEL)
        assert recording_state != standby_state, "the state text did not change to recording"
        time.sleep(max(0.0, RECORD_SECONDS - 0.4 - (time.monotonic() - started)))
        late_shot = s.screenshot("04_recording_3s")
        while time.monotonic() - started < RECORD_SECONDS:
            time.sleep(0.02)
        s.key("F4")
        after_f4 = time.monotonic()
        # The main window while recording, as the README shows it.
        s.crop("readme_main_window", *s.geometry(), shot=late_shot)
        # Looked at after F4, so the recording lasts the intended time.
        assert s.region(*STATE_PANEL, shot=late_shot) == recording_state, \
            "the state text left recording too early"
        assert s.region(*FRAME_PANEL, shot=late_shot) != first_number, "the frame number did not grow"

        def back_to_standby():
            s.screenshot("05_stopped")
            return s.region(*STATE_PANEL) == standby_state
        wait_until(back_to_standby, timeout=20, interval=0.5, what="the standby text after F4")
        last_number = s.region(*FRAME_PANEL)
        assert last_number != first_number, "the frame number was cleared or never grew"

        wait_for_file(target)
        info = probe(target)
        print("recorded:", {k: v for k, v in info.items() if k != "stderr"})
        assert info["frames"], "ffprobe decoded no frames"
        # Between the moment F4 went down and the moment F1 did, give or take a frame or two.
        longest = after_f4 - before_f1 + 0.3
        assert info["duration"] is not None and RECORD_SECONDS - 0.5 <= info["duration"] <= longest, \
            "duration %s s, expected %s to %.2f s" % (info["duration"], RECORD_SECONDS - 0.5, longest)
        if info["fps"]:
            expected = info["fps"] * info["duration"]
            assert abs(info["frames"] - expected) <= max(3, 0.2 * expected), \
                "%s frames for %.2f s at %.2f fps" % (info["frames"], info["duration"], info["fps"])
        # The test pattern's own frames, in order; a loaded machine may drop a few, no more.
        numbers = decode_frames(target)
        assert None not in numbers, "unreadable frames: %s" % numbers
        assert all(a < b for a, b in zip(numbers, numbers[1:])), "frames out of order: %s" % numbers
        span = numbers[-1] - numbers[0] + 1
        assert len(numbers) >= 0.9 * span, "%d of %d frames recorded: %s" % (len(numbers), span, numbers)

        # F1 again: the name is taken now, so the recording goes to the next free one, and
        # the status bar names that file from its first frame on.
        taken = os.path.join(s.out, "single-1.avi")
        if os.path.exists(taken):
            os.remove(taken)
        s.key("F1")

        def named():
            with open(s.app_log, encoding="utf-8", errors="replace") as log:
                return [line.rstrip() for line in log if "錄影中：" in line][1:]
        said = wait_until(named, timeout=20, what="the second recording's name in the status bar")
        s.screenshot("06_taken_name")
        s.key("F4")
        assert said[0].endswith("錄影中：" + taken), "the status bar names %s, the file is %s" % (said[0], taken)
        wait_for_file(taken)
        assert s.alive(), "the program ended"


def test_alt_f4_while_recording():
    """Alt+F4 during a recording stops it, closes the window and ends the program; the
    file is complete and playable."""
    with Session("test_single_recording_alt_f4") as s:
        s.start()
        s.click_control("Button1")
        target = os.path.join(s.out, "closed.avi")
        if os.path.exists(target):
            os.remove(target)
        s.choose_capture_file(target)
        s.key("F1")
        time.sleep(2.0)
        s.key("alt+F4")
        wait_until(lambda: not s.alive(), timeout=20, what="the program to end after Alt+F4")
        assert s.app.returncode == 0, "the program ended with %s" % s.app.returncode
        info = probe(target)
        print("closed with Alt+F4:", {k: v for k, v in info.items() if k != "stderr"})
        assert info["frames"] and 1.0 <= info["duration"] <= 3.5, info
        numbers = decode_frames(target)
        assert None not in numbers and numbers == sorted(set(numbers)), numbers


def test_both():
    test()
    test_alt_f4_while_recording()


if __name__ == "__main__":
    main_guard(test_both)
