"""Loop recording through the ordinary events of weeks, in a row, on a small disk: kills at
random moments, SIGTERM restarts, a `chmod -R` of the folder, and a second copy started on
the same folder; then a last run of one-second loop recording. That run never waits, and every
deletion of every run is one of the program's own segments, in the order they were started;
a user's notes and a hand-made segment name stay as they were.

Short by default (3 kills, 1 SIGTERM restart, 20 s at the end). The long form, as the issue's
run: RECORDER_LOOP_EVENTS_LONG=1 (30 kills, 3 SIGTERM restarts, 300 s at the end).
Needs root (a tmpfs of its own); skipped otherwise."""
import os
import random
import re
import signal
import subprocess
import sys
import time

from harness import Headless, main_guard, wait_until
from test_full_disk import MB, RESERVE, SKIP_CODE, SkipTest, SmallDisk, check_plays, choose_uncompressed, log_text, \
    start_session
from test_loop_recording import check_no_waiting, deletions, start_loop, state

LONG = os.environ.get("RECORDER_LOOP_EVENTS_LONG") == "1"
KILLS = 30 if LONG else 3
SIGTERMS = 3 if LONG else 1
LAST_SECONDS = 300 if LONG else 20
USABLE = 12 * MB


def started_segments(s):
    """The names each segment asked for, in the order they started."""
    return re.findall(r"^(?:[\d-]+ [\d:.]+ )?info recorder\.monitor: segment: (.+)$", log_text(s), re.M)


def run(name, folder, until):
    """One run of loop recording into `folder`, ended by `until(s)`; returns its log's
    segments and deletions."""
    with start_session(name) as s:
        s.open_device()
        choose_uncompressed(s)
        start_loop(s, folder)
        wait_until(lambda: started_segments(s), timeout=30, interval=0.1, what="a first segment")
        until(s)
        return started_segments(s), deletions(s), s


def killed(rng):
    def until(s):
        time.sleep(rng.uniform(0.05, 2.5))
        s.app.send_signal(signal.SIGKILL)
        s.app.wait(timeout=30)
    return until


def sigterm(s):
    wait_until(lambda: len(started_segments(s)) >= 3, timeout=30, interval=0.1, what="three segments")
    s.app.send_signal(signal.SIGTERM)
    s.app.wait(timeout=30)


def with_second_copy(s, folder):
    home = os.path.join(s.out, "second-copy-home")
    os.makedirs(home, exist_ok=True)
    with Headless([os.path.abspath(os.environ["RECORDER_BIN"]), "--headless", "--monitor", folder, "--length", "1",
                   "--loop"], home, os.path.join(s.out, "second-copy.log")) as second:
        status = second.process.wait(timeout=30)
        assert status == 2, "second copy ended with %s: %s" % (status, second.output())


def test_events(disk):
    rng = random.Random(os.environ.get("RECORDER_LOOP_EVENTS_SEED", str(random.randrange(1 << 30))))
    folder = disk.path("door")
    os.makedirs(folder)
    with open(os.path.join(folder, "notes.txt"), "w") as f:
        f.write("the user's\n")
    handmade = os.path.join(folder, "235959.avi")
    with open(handmade, "wb") as f:
        f.write(os.urandom(200000))
    untouchable = {p: state(p) for p in (os.path.join(folder, "notes.txt"), handmade)}
    disk.leave_free(RESERVE + USABLE)

    started, deleted = [], []

    def keep(result):
        segments, gone, _ = result
        started.extend(segments)
        deleted.extend(gone)

    for i in range(KILLS):
        keep(run("test_loop_events_kill_%02d" % i, folder, killed(rng)))
    for i in range(SIGTERMS):
        keep(run("test_loop_events_sigterm_%d" % i, folder, sigterm))
    subprocess.run(["chmod", "-R", "g+r", folder], check=True)

    def last(s):
        with_second_copy(s, folder)
        end = time.monotonic() + LAST_SECONDS
        wait_until(lambda: time.monotonic() >= end or not s.alive(), timeout=LAST_SECONDS + 30, interval=0.5,
                   what="the last run's time")
        s.key("Escape")
        wait_until(lambda: "monitoring stopped" in log_text(s), timeout=10, what="monitoring to stop")
        check_no_waiting(s)

    keep(run("test_loop_events_last", folder, last))

    # Only the program's own segments, each once, in the order they started. A name taken when
    # a segment started gives it the next free one ("-1"): it counts as the name it asked for.
    order = {path: i for i, path in enumerate(started)}
    asked = [re.sub(r"-\d+\.avi$", ".avi", p) if p not in order else p for p in deleted]
    assert all(p in order for p in asked), "deleted what no run recorded: %s" % [p for p in asked if p not in order]
    assert len(set(deleted)) == len(deleted), "deleted twice"
    positions = [order[p] for p in asked]
    assert positions == sorted(positions), "out of order: %s" % deleted
    for path, before in untouchable.items():
        assert state(path) == before, "%s changed" % path
    kept = [p for p in started if os.path.exists(p)]
    for path in kept[-3:]:
        check_plays(path)
    print("%d kills, %d SIGTERM restarts, a chmod -R, a second copy, %d s at the end: %d segments started, "
          "%d deleted in order, %d kept" % (KILLS, SIGTERMS, LAST_SECONDS, len(started), len(deleted), len(kept)))


def test_all():
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("ended by SIGTERM"))
    try:
        with SmallDisk() as disk:
            test_events(disk)
    except SkipTest as reason:
        print("SKIP: %s" % reason)
        raise SystemExit(SKIP_CODE)


if __name__ == "__main__":
    main_guard(test_all)
