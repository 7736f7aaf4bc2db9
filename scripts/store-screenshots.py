#!/usr/bin/env python3
"""Makes the screenshots that software centres show (docs/screenshots/store-*.png): the real
program at twice its size (QT_SCALE_FACTOR=2, drawn sharp, not enlarged afterwards) on a
1440x900 desktop of its own X server, as stores prefer pictures at least 1248 pixels wide.
  store-monitoring.png  monitoring the test pattern into a folder, a segment being written
  store-settings.png    the capture settings dialog beside the main window, the picture live
Usage: scripts/store-screenshots.py [program (default build/src/app/recorder)]"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

top = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(top, "tests", "e2e"))
sys.path.insert(0, os.path.join(top, "tests"))
os.environ.setdefault("RECORDER_TEST_OUTPUT", tempfile.mkdtemp(prefix="recorder-screenshots-"))
os.environ["QT_SCALE_FACTOR"] = "2"

from harness import CONTROLS, Session, wait_until  # noqa: E402

SCALE = 2
SCREEN = (1440, 900)
BACKGROUND = "#3b4f63"  # a plain desktop colour
OUT = os.path.join(top, "docs", "screenshots")


def click(s, name, window=None):
    left, top_, width, height = CONTROLS[name]
    s.click((left + width // 2) * SCALE, (top_ + height // 2) * SCALE, window=window)


def set_text(s, name, text):
    click(s, name)
    s.key("ctrl+a")
    s.type_text(text)


def desktop(s):
    """Paints the root window in the desktop colour (there is no desktop program)."""
    background = os.path.join(s.out, "background.png")
    s.run("convert", "-size", "%dx%d" % SCREEN, "xc:" + BACKGROUND, background)
    subprocess.Popen(["display", "-window", "root", background], env=s.env()).wait(timeout=30)


def move(s, window, x, y):
    s.xdotool("windowmove", "--sync", str(window), str(x), str(y), check=False)
    time.sleep(0.3)


def shoot(s, name):
    shot = s.screenshot(name)
    shutil.copy(shot, os.path.join(OUT, name + ".png"))
    print(os.path.join(OUT, name + ".png"))


def main():
    program = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(top, "build", "src", "app", "recorder"))
    with Session("store_screenshots", screen="%dx%dx24" % SCREEN) as s:
        s.start(binary=program)
        desktop(s)
        _, _, width, height = s.geometry()
        move(s, s.window, (SCREEN[0] - width) // 2, (SCREEN[1] - height) // 2)
        click(s, "Button1")  # open the device: the test pattern
        time.sleep(2.0)
        folder = os.path.join(s.home, "capture")  # the folder the window starts with, ~/capture
        set_text(s, "Edit2", "60")
        click(s, "Button9")  # start monitoring
        wait_until(lambda: os.path.isdir(folder) and os.listdir(folder), timeout=20, what="the first segment")
        time.sleep(3.5)
        shoot(s, "store-monitoring")
        s.key("Escape")
        time.sleep(1.0)

        move(s, s.window, 60, (SCREEN[1] - height) // 2)
        known = s.find_windows()
        click(s, "Button10")  # the capture settings
        dialog = s.wait_for_new_window(known)
        time.sleep(0.5)
        _, _, dialog_width, dialog_height = s.geometry(dialog)
        move(s, dialog, SCREEN[0] - dialog_width - 60, (SCREEN[1] - dialog_height) // 2)
        time.sleep(1.0)
        shoot(s, "store-settings")
        s.key("Escape", window=dialog)


if __name__ == "__main__":
    main()
