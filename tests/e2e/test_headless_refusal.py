"""Without a window, a refusal never waits on a box: the monitoring folder goes away while the
recorder runs with no display, the wait is logged once (not ten times a second), and monitoring
resumes by itself once the folder is back; SIGTERM then ends it with status 0, also when a
second ending signal follows at once (`timeout` signals the process and then its process group):
it is the same request, taken once."""
import os
import shutil
import signal
import tempfile
import time

from harness import Headless, fresh_folder, main_guard, output_dir, wait_until, listed


def test():
    out = output_dir("test_headless_refusal")
    home = tempfile.mkdtemp(prefix="recorder-home-")
    folder, gone = fresh_folder(os.path.join(out, "segments")), os.path.join(out, "segments-gone")
    shutil.rmtree(gone, ignore_errors=True)
    try:
        with Headless([os.environ["RECORDER_BIN"], "--headless", "--monitor", folder, "--length", "1"], home,
                      os.path.join(out, "recorder.log")) as app:
            wait_until(lambda: listed(folder), timeout=20, what="a first file")
            os.rename(folder, gone)
            time.sleep(2.5)  # some twenty tries of the next file, to show the wait is logged once
            os.makedirs(folder)
            wait_until(lambda: listed(folder), timeout=20, what="monitoring to resume")
            assert app.running(), "the recorder ended"
            # An ending signal and a second one right behind it, as `timeout` sends them (to the
            # process, then to its group). The second is another signal so that the kernel
            # cannot merge the two while the first is pending: both reach the program.
            os.kill(app.process.pid, signal.SIGTERM)
            os.kill(app.process.pid, signal.SIGINT)
            status = app.process.wait(timeout=30)
    finally:
        shutil.rmtree(home, ignore_errors=True)
    said = app.output()
    print(said)
    assert status == 0, "status %d after SIGTERM and SIGINT" % status
    endings = [l for l in said.splitlines() if "ending:" in l]
    # Both pending at once are delivered lower number first: either may be the one taken.
    assert len(endings) == 1, "the endings taken: %s" % endings
    waits = [l for l in said.splitlines() if "monitoring waits" in l]
    assert len(waits) == 1, "the wait was logged %d times" % len(waits)
    assert "closed unanswered" not in said, "a box would have opened"


if __name__ == "__main__":
    main_guard(test)
