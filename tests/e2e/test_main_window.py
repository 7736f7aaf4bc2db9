"""The program starts in an X server and shows its main window with the right title and
size; a screenshot of it is kept among the test outputs."""
import os

from harness import MAIN_TITLE, HarnessError, Session, main_guard, wait_until

HOME_PAGE_FRAGMENT = "://"


def test():
    with Session("test_main_window") as s:
        s.start()
        title = s.window_name()
        assert title.startswith(MAIN_TITLE + " "), "title is %r" % title
        assert HOME_PAGE_FRAGMENT in title, "no home-page address in the title %r" % title
        x, y, width, height = s.geometry()
        assert (width, height) == (425, 354), "client area is %dx%d" % (width, height)

        # Button face around the controls, a lighter/darker edge where the controls are:
        # the client area is not blank. The window can be mapped before its first paint
        # reaches the screen (a slow or busy machine), so screenshots are taken until then.
        colours = set()

        def painted():
            shot = s.screenshot("main_window")
            assert os.path.getsize(shot) > 0
            colours.clear()
            colours.add(s.client_pixel(2, 2))
            colours.update(s.client_pixel(px, py) for px, py in [(45, 20), (45, 215), (250, 120), (60, 345), (212, 330)])
            return len(colours) > 1

        try:
            wait_until(painted, timeout=20.0, interval=0.5, what="the first paint")
        except HarnessError:
            raise AssertionError("the window looks empty: %s" % colours)
        s.crop("main_window_client", x, y, width, height)
        assert s.alive(), "the program ended"


if __name__ == "__main__":
    main_guard(test)
