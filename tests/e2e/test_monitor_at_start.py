"""The window started to monitor, as the autostart entry starts it: `recorder --monitor FOLDER
--length 2` opens the device and starts monitoring by itself, the button then offers 停止監視,
and the window's own Esc stops monitoring as if a person had started it."""
import os

from harness import Session, fresh_folder, main_guard, wait_until, listed
from test_monitoring import NAME, wait_for_settled_folder


def test():
    with Session("test_monitor_at_start") as s:
        folder = fresh_folder(os.path.join(s.out, "segments"))
        s.start(args=["--monitor", folder, "--length", "2"])
        wait_until(lambda: len(listed(folder)) >= 2, timeout=30, what="two files")
        s.screenshot("01_monitoring")
        on_caption = s.control_region("Button9")
        s.key("Escape")
        names = wait_for_settled_folder(folder)
        s.click_control("Edit2")  # focus and pointer away from the button, as for the first shot
        s.screenshot("02_stopped")
        print("files:", names)
        assert all(NAME.match(n) for n in names), names
        assert s.control_region("Button9") != on_caption, "the button did not turn back to 開始監視"
        assert s.alive() and s.find_windows() == [s.window], "the program ended or a box opened"


if __name__ == "__main__":
    main_guard(test)
