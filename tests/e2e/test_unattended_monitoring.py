"""Monitoring left alone, and what the window says, through the real window.

1. With 擷取前跳出確定視窗 ticked, monitoring asks once when it starts and never again; 設定格式
   confirmed in the middle changes nothing: every finished file holds 2 s (one frame either
   way) and the frame numbers run on from file to file with none lost.
2. The settings and the file the user chose survive 開啟設備 and 設定格式; monitoring's length
   does not leak into a single recording; commands without a device, a relative folder and
   "~" are answered in the status bar (read from the log, which carries every notice); the
   picture at 640 x 480 covers no control; after 關閉設備 the state reads 未連上裝置 again; a
   home page that cannot be opened is said.
"""
import os
import shutil
import time

from harness import CONTROLS, Session, fresh_folder, main_guard, probe, wait_until, listed
from support.sequence_strip import decode_many

FPS = 15
SEGMENT_SECONDS = 2
# 13 s in the suite; RECORDER_UNATTENDED_SECONDS=30 runs it for half a minute.
MONITOR_SECONDS = float(os.environ.get("RECORDER_UNATTENDED_SECONDS", "13"))
STATE_PANEL = CONTROLS["StatusPanel0"]
# Everything below the picture: folder, length, their labels, the monitoring button, the link.
BELOW_PICTURE = (91, 241, 334, 94)


def notices(s):
    """The status bar's notices so far, from the program's log."""
    with open(s.app_log, "rb") as log:
        return log.read().decode("utf-8", "replace")


def wait_for_notice(s, text, timeout=10):
    wait_until(lambda: text in notices(s), timeout=timeout, what="the notice %r" % text)


def settle(folder):
    def settled():
        names = sorted(listed(folder))
        time.sleep(1.5)
        return names if names and names == sorted(listed(folder)) else None
    return wait_until(settled, timeout=30, what="the files to settle")


def settings_dialog(s, *keys):
    """設定速度; `keys` are pressed in it (the focus starts in the rate box), then Return."""
    known = s.find_windows()
    s.click_control("Button10")
    dialog = s.wait_for_new_window(known)
    time.sleep(0.5)
    s.key(*keys, window=dialog)
    s.key("Return", window=dialog)
    wait_until(lambda: dialog not in s.find_windows(), timeout=20, what="the settings dialog to close")
    s.focus()


def format_dialog(s, *keys, shot=None):
    """設定格式; Tab walks camera, pixel format, size, rate. `keys` are pressed, then Return."""
    known = s.find_windows()
    s.click_control("Button3")
    dialog = s.wait_for_new_window(known)
    time.sleep(0.5)
    if keys:
        s.key(*keys, window=dialog)
    if shot:
        s.screenshot(shot)
    s.key("Return", window=dialog)
    wait_until(lambda: dialog not in s.find_windows(), timeout=20, what="the format dialog to close")
    s.focus()


def newest_avi(folder, exclude=()):
    names = [n for n in listed(folder) if n.lower().endswith(".avi") and n not in exclude]
    return max(names, key=lambda n: os.stat(os.path.join(folder, n)).st_mtime) if names else None


def test_asks_once_and_keeps_the_length():
    with Session("test_unattended_monitoring") as s:
        folder = fresh_folder(os.path.join(s.out, "segments"))
        s.start()
        s.open_device()
        settings_dialog(s, "Tab", "Tab", "Tab", "Tab", "Tab", "space")  # 擷取前跳出確定視窗
        s.set_text("Edit1", folder)
        s.set_text("Edit2", str(SEGMENT_SECONDS))

        known = s.find_windows()
        s.click_control("Button9")
        question = s.wait_for_new_window(known, timeout=10)
        s.screenshot("02_the_one_question")
        s.key("Return", window=question)
        wait_until(lambda: question not in s.find_windows(), timeout=10, what="the question to close")
        started = time.monotonic()

        boxes = set()
        format_confirmed = False
        while time.monotonic() - started < MONITOR_SECONDS:
            if not format_confirmed and time.monotonic() - started > 5:
                format_dialog(s, shot="03_format_dialog")
                format_confirmed = True
            boxes.update(w for w in s.find_windows() if w != s.window)
            time.sleep(0.3)
        s.screenshot("04_monitoring")
        s.key("Escape")
        names = settle(folder)
        assert not boxes, "a window opened while monitoring ran: %s" % boxes
        assert s.find_windows() == [s.window], "a window is open after monitoring"
        assert notices(s).count("monitoring not started") == 0

        paths = [os.path.join(folder, n) for n in sorted(names, key=lambda n: os.stat(os.path.join(folder, n)).st_mtime)]
        print("segments:", [os.path.basename(p) for p in paths])
        assert len(paths) >= int(MONITOR_SECONDS // SEGMENT_SECONDS), "%d files in %.0f s" % (len(paths), MONITOR_SECONDS)
        for path in paths[:-1]:  # the last one was cut short by Esc
            info = probe(path)
            print(os.path.basename(path), info["frames"], info["duration"])
            assert abs(info["frames"] - SEGMENT_SECONDS * FPS) <= 1, "%s holds %s frames" % (path, info["frames"])
        numbers = decode_many(paths)
        assert None not in numbers, "a frame whose number cannot be read"
        breaks = [(a, b) for a, b in zip(numbers, numbers[1:]) if b != a + 1]
        assert not breaks, "frames lost or doubled between or within files: %s" % breaks[:10]


def test_settings_files_and_notices():
    with Session("test_unattended_settings") as s:
        s.start()
        home = s.home
        # Without a device every command says so.
        s.key("F1")
        wait_for_notice(s, "錄影：請先開啟設備")
        no_device = s.region(*STATE_PANEL, shot=s.screenshot("00_no_device"))
        s.click_control("Button10")
        wait_for_notice(s, "設定速度：請先開啟設備")
        s.click_control("Button2")
        wait_for_notice(s, "設定壓縮：請先開啟設備")
        s.set_text("Edit2", "2")
        s.click_control("Button9")
        wait_for_notice(s, "監視等待中：尚未開啟設備")
        s.click_control("Button9")
        assert s.find_windows() == [s.window], "a box opened"
        if not shutil.which("xdg-open"):  # no desktop to open the link with
            s.click_control("Label5")
            wait_for_notice(s, "無法開啟：")

        # A file chosen before the device is opened, typed without its extension.
        s.choose_capture_file(os.path.join(home, "single"))

        s.open_device()
        # Monitoring's folder: relative is refused, "~/..." is the home folder.
        s.set_text("Edit1", "relative/dir")
        s.click_control("Button9")
        wait_for_notice(s, "監視未開始：監視存檔目錄「relative/dir」須以 / 或 ~ 開頭")
        monitored = os.path.join(home, "mon")
        os.makedirs(monitored)
        s.set_text("Edit1", "~/mon")
        s.click_control("Button9")
        wait_until(lambda: os.path.isdir(monitored) and listed(monitored), timeout=15,
                   what="a segment in ~/mon")
        time.sleep(2.5)
        s.key("Escape")
        settle(monitored)
        assert not os.path.exists(os.path.join(home, "relative")), "a relative folder was used"

        # A single recording after monitoring runs until F4: no limit was set.
        s.key("F1")
        time.sleep(SEGMENT_SECONDS + 1.5)
        s.key("F4")
        single = os.path.join(home, "single.avi")
        wait_until(lambda: os.path.exists(single), timeout=15, what=single)
        info = probe(single)
        print("after monitoring:", info["duration"])
        assert info["duration"] > SEGMENT_SECONDS + 0.8, "monitoring's length ended a single recording"

        # A 2 s limit of its own, then 設定格式 at 640 x 480: the limit and the file hold.
        settings_dialog(s, "Tab", "Tab", "ctrl+a", "2", "Tab", "Tab", "space")
        before = s.region(*BELOW_PICTURE, shot=s.screenshot("05_before_format"))
        format_dialog(s, "Tab", "Tab", "Home", "Down", "Down")  # 160x120, 320x240, 640x480
        time.sleep(1.5)
        after = s.region(*BELOW_PICTURE, shot=s.screenshot("06_640x480"))
        assert before == after, "the picture covers the controls below it"

        s.key("F1")
        wait_for_notice(s, "已達時間限制", timeout=15)
        second = newest_avi(home, exclude=("single.avi",))
        assert second and second.startswith("single"), "went to %s, not beside the chosen file" % second
        info = probe(os.path.join(home, second))
        print("with its own limit:", second, info["frames"], info["width"])
        assert info["width"] == 640 and abs(info["frames"] - 2 * FPS) <= 1, info

        s.click_control("Button11")
        wait_until(lambda: s.region(*STATE_PANEL, shot=s.screenshot("07_closed")) == no_device,
                   timeout=10, what="未連上裝置 after 關閉設備")
        assert s.find_windows() == [s.window], "a box opened"


def test_all():
    test_asks_once_and_keeps_the_length()
    test_settings_files_and_notices()


if __name__ == "__main__":
    main_guard(test_all)
