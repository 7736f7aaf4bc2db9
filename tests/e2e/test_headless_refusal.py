"""Without a window, a refusal never waits on a box: the monitoring folder goes away while the
recorder runs with no display, the wait is logged once (not ten times a second), and monitoring
resumes by itself once the folder is back; SIGTERM then ends it with status 0, also when the
same SIGTERM comes again while the files are being finished (`timeout` signals the process and
then its process group)."""
import os
import shutil
import signal
import tempfile
import time

from harness import Headless, fresh_folder, main_guard, output_dir, wait_until


def test():
    out = output_dir("test_headless_refusal")
    home = tempfile.mkdtemp(prefix="recorder-home-")
    folder, gone = fresh_folder(os.path.join(out, "segments")), os.path.join(out, "segments-gone")
    shutil.rmtree(gone, ignore_errors=True)
    try:
        with Headless([os.environ["RECORDER_BIN"], "--headless", "--monitor", folder, "--length", "1"], home,
                      os.path.join(out, "recorder.log")) as app:
            wait_until(lambda: os.listdir(folder), timeout=20, what="a first file")
            os.rename(folder, gone)
            time.sleep(2.5)  # some twenty tries of the next file
            os.makedirs(folder)
            wait_until(lambda: os.listdir(folder), timeout=20, what="monitoring to resume")
            assert app.running(), "the recorder ended"
            app.process.send_signal(signal.SIGTERM)
            wait_until(lambda: "ending: SIGTERM" in app.output() or not app.running(), timeout=20,
                       interval=0.002, what="the first SIGTERM to be taken")
            if app.running():
                app.process.send_signal(signal.SIGTERM)
            status = app.process.wait(timeout=30)
    finally:
        shutil.rmtree(home, ignore_errors=True)
    said = app.output()
    print(said)
    assert status == 0, "status %d after SIGTERM" % status
    waits = [l for l in said.splitlines() if "monitoring waits" in l]
    assert len(waits) == 1, "the wait was logged %d times" % len(waits)
    assert "closed unanswered" not in said, "a box would have opened"


if __name__ == "__main__":
    main_guard(test)
