"""End-to-end harness: the real recorder in its own X server, driven like a person.

    with Session("test_main_window") as s:
        s.start()                       # Xvfb + $RECORDER_BIN, waits for the main window
        s.click(40, 20)                 # client coordinates of the main window
        s.click_control("Button1")      # or by name (CONTROLS)
        s.set_text("Edit2", "5")
        s.key("F1"); s.type_text("abc")
        s.screenshot("after")           # -> $RECORDER_TEST_OUTPUT/test_main_window/after.png
        s.pixel(100, 100)               # (r, g, b) at screen coordinates of the last shot
        probe("file.avi")               # frames, duration, size, codec through ffprobe

    with Headless([binary, "--headless", ...], home, log_path) as run:   # no display at all
        status, = end_with_sigterm(run)

Everything started here is killed when the session ends, whatever happened.
Python standard library only.
"""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from support.processes import stop_process

MAIN_TITLE = "影像錄影程式"

# The main window's controls: (left, top, width, height) in client coordinates.
CONTROLS = {
    "Button1": (8, 8, 75, 25),      # 開啟設備 open device
    "Button2": (8, 48, 75, 25),     # 設定壓縮 compression dialog
    "Button3": (8, 88, 75, 25),     # 設定格式 format dialog
    "Button6": (8, 208, 75, 25),    # (F1)截取影像 start recording
    "Button7": (8, 248, 75, 25),    # (F4)停止截取 stop recording
    "Button8": (8, 168, 75, 25),    # 設定檔名 choose the recording file
    "Button9": (296, 264, 75, 25),  # 開始監視 start/stop monitoring
    "Button10": (8, 128, 75, 25),   # 設定速度 capture settings dialog
    "Button11": (8, 280, 75, 25),   # 關閉設備 close device
    "Edit1": (112, 264, 177, 20),   # monitoring folder
    "Edit2": (152, 288, 49, 20),    # segment length in seconds
    "CheckBox1": (224, 290, 70, 16),  # 循環錄影 loop recording
    "Panel1": (91, 0, 320, 240),    # the live picture (at its first size)
    "Label5": (0, 323, 425, 12),    # the link label
    # Status bar panels, inside their bevels: the state text and the frame number.
    "StatusPanel0": (2, 338, 94, 15),
    "StatusPanel1": (102, 338, 80, 15),
}


class HarnessError(RuntimeError):
    pass


def output_dir(test_name):
    root = os.environ.get("RECORDER_TEST_OUTPUT") or os.path.join(tempfile.gettempdir(), "recorder-test-output")
    path = os.path.join(root, test_name)
    os.makedirs(path, exist_ok=True)
    return path


def fresh_folder(path):
    """Makes `path` an empty folder, whatever an earlier run left there; returns it."""
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


# The program's own hidden files beside its recordings: loop recording's index and lock, and
# the activity index with its pictures.
PROGRAM_INDEXES = {".recorder-segments", ".recorder-lock", ".activity", ".activity-pictures"}


def listed(folder):
    """The names in `folder` with the program's indexes left out; anything else, a hidden
    leftover of a recording among it, stays."""
    return [n for n in os.listdir(folder) if n not in PROGRAM_INDEXES]


def wait_until(condition, timeout=20.0, interval=0.1, what="condition"):
    """Returns the first truthy value of condition(); raises HarnessError after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise HarnessError("timed out waiting for " + what)
        time.sleep(interval)


SKIPPED = 77  # ctest's SKIP_RETURN_CODE for these tests


def skip(reason):
    """Ends the test as skipped: ctest counts it as not run and the log says why."""
    print("SKIP: " + reason)
    sys.exit(SKIPPED)


class Session:
    logs = []  # the program's output of every session of this test run, for failure reports

    def __init__(self, test_name, screen="1280x1024x24"):
        self.test_name = test_name
        self.screen = screen
        self.out = output_dir(test_name)
        self.home = tempfile.mkdtemp(prefix="recorder-home-")
        self.display = None
        self.xvfb = None
        self.app = None
        self.window = None
        self.last_shot = None
        self.app_log = os.path.join(self.out, "recorder.log")
        Session.logs.append(self.app_log)
        Session.logs.append(os.path.join(self.out, "xvfb.log"))

    # --- lifetime -----------------------------------------------------------------------
    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def close(self):
        for proc in (self.app, self.xvfb):
            stop_process(proc)
        self.app = self.xvfb = None
        shutil.rmtree(self.home, ignore_errors=True)

    def start_xvfb(self, attempts=3):
        """Starts an X server on a free display and waits until it takes clients. It must not
        reset when its last client leaves (the readiness probe), or the program could meet it
        mid-reset."""
        for _ in range(attempts):
            self._launch_xvfb()
            if self._display_answers():
                return
            stop_process(self.xvfb)
        raise HarnessError("no X server could be started")

    def _launch_xvfb(self):
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", self.screen, "-nolisten", "tcp", "-noreset", "-dpi", "96"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(self.out, "xvfb.log"), "ab"))
        os.close(write_fd)
        number = b""
        with os.fdopen(read_fd, "rb") as pipe:
            while not number.endswith(b"\n"):
                chunk = pipe.read(1)
                if not chunk:
                    break
                number += chunk
        self.display = ":" + number.decode().strip() if number.strip() else None

    def _display_answers(self, timeout=10.0):
        if not self.display:
            return False
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.xvfb.poll() is not None:
                return False
            probe_run = subprocess.run(["xdotool", "getdisplaygeometry"], env=self.env(),
                                       capture_output=True, timeout=10)
            if probe_run.returncode == 0:
                return True
            time.sleep(0.2)
        return False


    def env(self):
        env = dict(os.environ)
        env.update({
            "DISPLAY": self.display,
            "HOME": self.home,
            "QT_QPA_PLATFORM": "xcb",
            "XDG_RUNTIME_DIR": self.home,
            "LANG": "C.UTF-8",
            "LC_ALL": "C.UTF-8",
        })
        env.pop("WAYLAND_DISPLAY", None)
        return env

    def start(self, binary=None, wait_title=MAIN_TITLE, attempts=3, args=()):
        """Starts Xvfb and the program (with these command-line arguments); returns the main
        window's X id. A start that fails because the program could not reach its new X server
        is tried again."""
        binary = os.path.abspath(binary or os.environ.get("RECORDER_BIN") or "")
        if not os.path.isfile(binary):
            raise HarnessError("RECORDER_BIN is not set to the built program")
        for attempt in range(1, attempts + 1):
            self.start_xvfb()
            with open(self.app_log, "wb") as log:
                self.app = subprocess.Popen([binary] + list(args), env=self.env(), stdout=log,
                                            stderr=subprocess.STDOUT, cwd=self.home)
            try:
                self.window = self.wait_for_window(wait_title)
                return self.window
            except HarnessError:
                with open(self.app_log, "rb") as log:
                    unreachable = b"could not connect to display" in log.read()
                xvfb_state = self.xvfb.poll()
                if not unreachable or attempt == attempts:
                    raise
                print("retrying the start: the program could not reach %s (Xvfb %s)"
                      % (self.display, "running" if xvfb_state is None else "ended %s" % xvfb_state))
                stop_process(self.app)
                stop_process(self.xvfb)
        raise HarnessError("unreachable")

    def alive(self):
        return self.app is not None and self.app.poll() is None

    # --- X helpers --------------------------------------------------------------------
    def run(self, *args, check=True, timeout=20):
        result = subprocess.run(list(args), env=self.env(), capture_output=True, text=True, timeout=timeout)
        if check and result.returncode != 0:
            raise HarnessError("%s failed: %s" % (" ".join(args), result.stderr.strip()))
        return result.stdout

    def xdotool(self, *args, check=True):
        return self.run("xdotool", *args, check=check)

    def find_windows(self, title_regex=None):
        args = ["search", "--onlyvisible"]
        if self.app:
            args += ["--pid", str(self.app.pid)]
        args += ["--name", title_regex if title_regex is not None else "."]
        out = self.xdotool(*args, check=False)
        return [int(w) for w in out.split()]

    def wait_for_window(self, title_regex, timeout=30.0):
        def found():
            if self.app and self.app.poll() is not None:
                raise HarnessError("the program ended (exit %s); see %s" % (self.app.returncode, self.app_log))
            windows = self.find_windows(title_regex)
            return windows[0] if windows else None
        try:
            return wait_until(found, timeout, what="window " + title_regex)
        except HarnessError:
            self.say_where_it_waits()
            raise

    def say_where_it_waits(self):
        """The program's windows and its threads' stacks, for a window that never came."""
        if not self.app or self.app.poll() is not None:
            return
        try:
            print("windows of the program:", self.xdotool("search", "--pid", str(self.app.pid), check=False).split())
            stacks = subprocess.run(["gdb", "-p", str(self.app.pid), "-batch", "-ex", "thread apply all bt 30"],
                                    capture_output=True, text=True, timeout=60).stdout
            print("threads of the program:")
            print("\n".join(l for l in stacks.splitlines() if l.startswith(("Thread ", "#"))))
        except (OSError, subprocess.SubprocessError) as e:
            print("no stacks: %s" % e)

    def wait_for_new_window(self, known=(), timeout=30.0):
        """The first visible window of the program that is not among `known` (e.g. a dialog)."""
        known = set(known) | {self.window}

        def found():
            fresh = [w for w in self.find_windows() if w not in known]
            return fresh[0] if fresh else None
        return wait_until(found, timeout, what="a new window")

    def window_name(self, window=None):
        return self.xdotool("getwindowname", str(window or self.window)).strip()

    def geometry(self, window=None):
        """(x, y, width, height) of a window's client area on the screen."""
        out = self.xdotool("getwindowgeometry", "--shell", str(window or self.window))
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def focus(self, window=None):
        self.xdotool("windowfocus", "--sync", str(window or self.window), check=False)

    # --- input ------------------------------------------------------------------------
    def click(self, x, y, window=None, button=1):
        """Clicks at client coordinates of a window (the main window by default)."""
        # --sync waits for the pointer to move, which never comes when it is already there:
        # it starts from the screen's corner instead.
        self.xdotool("mousemove", "0", "0")
        self.xdotool("mousemove", "--sync", "--window", str(window or self.window), str(x), str(y))
        self.xdotool("click", str(button))

    def click_control(self, name):
        """Clicks the middle of a control of the main window (see CONTROLS)."""
        left, top, width, height = CONTROLS[name]
        self.click(left + width // 2, top + height // 2)

    # --- steps a person takes in the main window ----------------------------------------
    def open_device(self):
        """Clicks 開啟設備 and waits for the live picture and the standby text (screenshots
        00_started and 01_device_open); returns the picture of the standby text."""
        self.screenshot("00_started")
        empty_panel = self.region(*CONTROLS["Panel1"])
        no_device_state = self.region(*CONTROLS["StatusPanel0"])
        self.click_control("Button1")

        def previewing():
            self.screenshot("01_device_open")
            return (self.region(*CONTROLS["Panel1"]) != empty_panel
                    and self.region(*CONTROLS["StatusPanel0"]) != no_device_state)
        wait_until(previewing, timeout=20, interval=0.5, what="the live picture and the standby text")
        return self.region(*CONTROLS["StatusPanel0"])

    def choose_capture_file(self, target, shot=None):
        """Chooses the recording file in the save dialog of 設定檔名, typing its full path into
        the name field; `shot` names a screenshot of the open dialog."""
        self.click_control("Button8")
        dialog = self.wait_for_new_window()
        time.sleep(0.5)  # let the dialog settle its initial folder and focus
        if shot:
            self.screenshot(shot)
        self.key("ctrl+a", window=dialog)
        self.type_text(target, window=dialog)
        self.key("Return", window=dialog)
        wait_until(lambda: dialog not in self.find_windows(), timeout=20, what="the save dialog to close")
        self.focus()

    def set_text(self, name, text):
        """Replaces the text of an edit box of the main window, as a user does."""
        self.click_control(name)
        self.key("ctrl+a")
        self.type_text(text)

    def control_region(self, name, shot=None):
        """The picture of a control of the main window in a screenshot (see region())."""
        return self.region(*CONTROLS[name], shot=shot)

    def key(self, *keys, window=None):
        """Presses keys (xdotool names: F1, Escape, ctrl+a, Return) in the focused window."""
        self.focus(window)
        self.xdotool("key", "--delay", "50", *keys)

    def type_text(self, text, window=None):
        self.focus(window)
        self.xdotool("type", "--delay", "20", "--", text)

    # --- looking --------------------------------------------------------------------
    def screenshot(self, name):
        """Saves the whole screen as <output>/<name>.png and returns the path."""
        path = os.path.join(self.out, name + ".png")
        self.run("import", "-window", "root", "png:" + path, timeout=60)
        self.last_shot = path
        return path

    def pixel(self, x, y, shot=None):
        """(r, g, b) at screen coordinates of a screenshot (the last one by default)."""
        shot = shot or self.last_shot
        out = self.run("convert", shot, "-crop", "1x1+%d+%d" % (x, y), "-depth", "8", "txt:-")
        match = re.search(r"\((\d+),(\d+),(\d+)", out.splitlines()[-1])
        if not match:
            raise HarnessError("no pixel read from " + out)
        return tuple(int(v) for v in match.groups())

    def client_pixel(self, x, y, window=None, shot=None):
        """(r, g, b) at client coordinates of a window in a screenshot."""
        wx, wy, _, _ = self.geometry(window)
        return self.pixel(wx + x, wy + y, shot)

    def region(self, x, y, width, height, window=None, shot=None):
        """The raw RGB bytes of a rectangle given in client coordinates of a window, from a
        screenshot (the last one by default): equal bytes mean an identical picture."""
        wx, wy, _, _ = self.geometry(window)
        result = subprocess.run(
            ["convert", shot or self.last_shot, "-crop", "%dx%d+%d+%d" % (width, height, wx + x, wy + y),
             "+repage", "-depth", "8", "rgb:-"], capture_output=True, timeout=60)
        if result.returncode != 0:
            raise HarnessError("convert failed: " + result.stderr.decode(errors="replace"))
        return result.stdout

    def crop(self, name, x, y, width, height, shot=None):
        """Saves a part of a screenshot (screen coordinates) as <output>/<name>.png."""
        path = os.path.join(self.out, name + ".png")
        self.run("convert", shot or self.last_shot, "-crop", "%dx%d+%d+%d" % (width, height, x, y),
                 "+repage", path)
        return path


def headless_env(home):
    """The environment of a run with no display at all: no X server, no Wayland compositor and
    no Qt platform named, and a home of the test's own."""
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    env.update({"HOME": home, "XDG_RUNTIME_DIR": home, "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"})
    return env


class Headless:
    """The program run as a service runs it, with no display (headless_env): `argv` begins with
    the program, its output goes to `log_path`. Ended by end_with_sigterm(); leaving the block
    kills it if it still runs."""

    def __init__(self, argv, home, log_path, cwd=None):
        self.log_path = log_path
        with open(log_path, "wb") as log:
            self.process = subprocess.Popen(argv, env=headless_env(home), stdout=log, stderr=subprocess.STDOUT,
                                            cwd=cwd)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        return False

    def running(self):
        return self.process.poll() is None

    def output(self):
        """What the program wrote so far."""
        with open(self.log_path, encoding="utf-8", errors="replace") as f:
            return f.read()


def end_with_sigterm(*runs, timeout=30):
    """Sends SIGTERM to every run first (they end side by side), then waits for each; returns
    their exit statuses in order."""
    for run in runs:
        run.process.send_signal(signal.SIGTERM)
    return [run.process.wait(timeout=timeout) for run in runs]


def wait_for_file(path, min_size=1, timeout=20.0):
    """Waits until a file exists with at least min_size bytes; returns its size."""
    def ready():
        return os.path.exists(path) and os.path.getsize(path) >= min_size and os.path.getsize(path)
    return wait_until(ready, timeout, what=path)


def probe(path):
    """What ffprobe reads from a video file: frames (counted by decoding), duration in
    seconds, width, height, codec and frame rate of the first video stream."""
    result = subprocess.run(
        ["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
         "-show_entries", "stream=nb_read_frames,nb_frames,codec_name,width,height,avg_frame_rate,duration",
         "-show_entries", "format=duration", "-of", "json", path],
        capture_output=True, text=True, timeout=120)
    if result.returncode != 0:
        raise HarnessError("ffprobe failed on %s: %s" % (path, result.stderr.strip()))
    data = json.loads(result.stdout)
    streams = data.get("streams") or [{}]
    stream = streams[0]

    def number(value, kind=float):
        try:
            return kind(value)
        except (TypeError, ValueError):
            return None

    rate = stream.get("avg_frame_rate", "0/0")
    num, _, den = rate.partition("/")
    fps = number(num) / number(den) if number(den) else None
    return {
        "frames": number(stream.get("nb_read_frames"), int),
        "header_frames": number(stream.get("nb_frames"), int),
        "duration": number(stream.get("duration")) or number(data.get("format", {}).get("duration")),
        "width": number(stream.get("width"), int),
        "height": number(stream.get("height"), int),
        "codec": stream.get("codec_name"),
        "fps": fps,
        "stderr": result.stderr,
    }


def main_guard(test):
    """Runs a test function with a clear failure line and exit status."""
    try:
        test()
    except Exception as error:  # noqa: BLE001 - every failure gets the same report
        print("FAIL: %s: %s" % (type(error).__name__, error))
        for log in Session.logs:
            if os.path.exists(log):
                with open(log, "rb") as f:
                    tail = f.read()[-3000:].decode("utf-8", "replace")
                print("--- %s ---\n%s" % (log, tail))
        raise
    print("PASS")
