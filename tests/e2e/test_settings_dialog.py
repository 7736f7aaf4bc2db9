"""The capture settings dialog as a person uses it: open the device, choose a file, set
10 frames per second and a 3-second time limit in the dialog, press F1 and wait: the
recording ends by itself, and the file holds about 3 seconds at 10 frames per second.
Then 20 frames per second chosen in the format dialog is the rate of the next recording."""
import os
import time

from harness import Session, main_guard, probe, wait_until

# Client coordinates of the main window (its form description).
SETTINGS = (45, 140)            # Button10 "設定速度"
STATE_PANEL = (2, 338, 94, 15)  # status bar, panel 0 (the state text)
DIALOG_TITLE = "擷取設定"
LIMIT_SECONDS = 3


def set_rate_and_limit(s):
    known = s.find_windows()
    s.click(*SETTINGS)
    dialog = s.wait_for_new_window(known)
    time.sleep(0.5)
    s.focus(dialog)
    # The focus starts in the rate box; Tab walks rate, buffers, time limit, stop key,
    # then the "enable the time limit" box.
    s.key("ctrl+a", window=dialog)
    s.type_text("10", window=dialog)
    s.key("Tab", "Tab", "ctrl+a", window=dialog)
    s.type_text(str(LIMIT_SECONDS), window=dialog)
    s.key("Tab", "Tab", "space", window=dialog)
    time.sleep(0.3)
    s.screenshot("02_settings_dialog")
    x, y, width, height = s.geometry(dialog)
    s.crop("02_settings_dialog_only", x, y, width, height)
    assert s.window_name(dialog) == DIALOG_TITLE, "opened %r" % s.window_name(dialog)
    s.key("Return", window=dialog)  # OK
    wait_until(lambda: dialog not in s.find_windows(), timeout=20, what="the settings dialog to close")


def test():
    with Session("test_settings_dialog") as s:
        s.start()
        standby_state = s.open_device()

        target = os.path.join(s.out, "limited.avi")
        if os.path.exists(target):
            os.remove(target)
        s.choose_capture_file(target)
        set_rate_and_limit(s)

        s.focus()
        s.key("F1")
        started = time.monotonic()
        wait_until(lambda: s.region(*STATE_PANEL, shot=s.screenshot("03_recording")) != standby_state,
                   timeout=10, interval=0.3, what="the recording state")
        # No F4: the time limit ends the recording.
        wait_until(lambda: s.region(*STATE_PANEL, shot=s.screenshot("04_ended")) == standby_state,
                   timeout=20, interval=0.3, what="the recording to end by itself")
        elapsed = time.monotonic() - started
        print("ended by itself after %.2f s" % elapsed)
        assert elapsed >= LIMIT_SECONDS - 0.5, "ended after %.2f s, before its limit" % elapsed

        wait_until(lambda: os.path.exists(target) and os.path.getsize(target) > 0, timeout=20,
                   what="the recording file")
        info = probe(target)
        print("recorded:", {k: v for k, v in info.items() if k != "stderr"})
        assert info["fps"] is not None and abs(info["fps"] - 10.0) < 0.01, "%s fps, expected 10" % info["fps"]
        assert info["duration"] is not None and LIMIT_SECONDS - 0.5 <= info["duration"] <= LIMIT_SECONDS + 0.5, \
            "duration %s s, expected about %s s" % (info["duration"], LIMIT_SECONDS)
        assert info["frames"] and 25 <= info["frames"] <= 31, "%s frames, expected about 30" % info["frames"]

        choose_rate_in_format_dialog(s)
        second = os.path.join(s.out, "format-rate.avi")
        if os.path.exists(second):
            os.remove(second)
        s.choose_capture_file(second)  # the format dialog made the capture window anew
        s.key("F1")
        wait_until(lambda: s.region(*STATE_PANEL, shot=s.screenshot("06_recording")) != standby_state,
                   timeout=10, interval=0.3, what="the second recording")
        time.sleep(2)
        s.key("F4")
        wait_until(lambda: s.region(*STATE_PANEL, shot=s.screenshot("07_ended")) == standby_state,
                   timeout=20, interval=0.3, what="the second recording to end")
        wait_until(lambda: os.path.exists(second) and os.path.getsize(second) > 0, timeout=20,
                   what="the second recording file")
        info = probe(second)
        print("recorded:", {k: v for k, v in info.items() if k != "stderr"})
        assert info["fps"] is not None and abs(info["fps"] - 20.0) < 0.01, "%s fps, expected 20" % info["fps"]
        assert info["frames"] and info["frames"] >= 20, "%s frames in about 2 s" % info["frames"]
        assert s.alive(), "the program ended"


def choose_rate_in_format_dialog(s):
    """設定格式: Tab walks camera, pixel format, size, then the rate, whose list of the test
    pattern runs 5, 10, 15, 20, 25, 30 frames per second: the fourth is 20."""
    known = s.find_windows()
    s.click_control("Button3")
    dialog = s.wait_for_new_window(known)
    time.sleep(0.5)
    s.screenshot("05_format_dialog_at_10")
    s.key("Tab", "Tab", "Tab", "Home", "Down", "Down", "Down", window=dialog)
    s.screenshot("05_format_dialog_at_20")
    s.key("Return", window=dialog)
    wait_until(lambda: dialog not in s.find_windows(), timeout=20, what="the format dialog to close")
    s.focus()


if __name__ == "__main__":
    main_guard(test)
