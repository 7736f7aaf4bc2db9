"""Without a window, a refusal never waits on a box: the monitoring folder goes away while the
recorder runs with no display, the wait is logged once (not ten times a second), and monitoring
resumes by itself once the folder is back; SIGTERM then ends it with status 0."""
import os
import shutil
import signal
import subprocess
import tempfile
import time

from harness import main_guard, output_dir, wait_until
from test_command_line import headless_env


def test():
    out = output_dir("test_headless_refusal")
    home = tempfile.mkdtemp(prefix="recorder-home-")
    folder, gone = os.path.join(out, "segments"), os.path.join(out, "segments-gone")
    for path in (folder, gone):
        shutil.rmtree(path, ignore_errors=True)
    os.makedirs(folder)
    log_path = os.path.join(out, "recorder.log")
    with open(log_path, "wb") as log:
        app = subprocess.Popen([os.environ["RECORDER_BIN"], "--headless", "--monitor", folder, "--length", "1"],
                               env=headless_env(home), stdout=log, stderr=subprocess.STDOUT)
    try:
        wait_until(lambda: os.listdir(folder), timeout=20, what="a first file")
        os.rename(folder, gone)
        time.sleep(2.5)  # some twenty tries of the next file
        os.makedirs(folder)
        wait_until(lambda: os.listdir(folder), timeout=20, what="monitoring to resume")
        assert app.poll() is None, "the recorder ended"
        app.send_signal(signal.SIGTERM)
        status = app.wait(timeout=30)
    finally:
        if app.poll() is None:
            app.kill()
            app.wait()
        shutil.rmtree(home, ignore_errors=True)
    with open(log_path, encoding="utf-8", errors="replace") as f:
        said = f.read()
    print(said)
    assert status == 0, "status %d after SIGTERM" % status
    waits = [l for l in said.splitlines() if "monitoring waits" in l]
    assert len(waits) == 1, "the wait was logged %d times" % len(waits)
    assert "closed unanswered" not in said, "a box would have opened"


if __name__ == "__main__":
    main_guard(test)
