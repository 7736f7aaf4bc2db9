"""Loop recording on a small disk: monitoring in one-second segments with 循環錄影 on, on a
tmpfs whose free space above the 64 MB reserve holds only a few segments, for more than three
times that space. Monitoring never waits, the oldest segments go first, every kept segment
plays with its frame numbers in order, and nothing but the program's own segments is deleted:
a user's notes.txt, a hand-made 235959.avi, a single recording (F1) in the day folder, and a
link another user planted there (with the file it points to) stay as they were.

Then the program is killed in the middle of a deletion (after the removal, before its index
line), a byte copy of another segment takes the name it removed, and the user moves the oldest
segment away and back. The next run with loop recording deletes neither the copy nor what the
user moved elsewhere; the segment moved back and the one the killed run was recording are its
own (each carries its folder's token and order in its header) and go in their turn, oldest
first. A second copy of the program started on the same folder meanwhile ends with status 2 and
names the first one's process id. A run ended by SIGTERM leaves its last segment to the next
run, which deletes it in its turn.

The free space is set with a ballast file on a tmpfs of a fixed size (the reserve itself is
not lowered for the test: the program runs as shipped). Needs root; skipped otherwise."""
import hashlib
import os
import re
import shutil
import signal
import sys
import time

from harness import CONTROLS, Headless, main_guard, wait_until, listed
from test_full_disk import (BYTES_PER_SECOND, MB, RESERVE, SKIP_CODE, SkipTest, SmallDisk, check_in_order,
                            check_plays, choose_uncompressed, log_text, start_session)

NOBODY = 65534
USABLE = 12 * MB  # free above the reserve: three segments and a bit
SEGMENT_FRAMES = 15
# The program is killed right after this removal: three segments fit, so by then it has
# recorded more than three times the usable space.
KILL_AT = 12


def state(path):
    """What must not change about a file or a link: its kind, owner, inode, size, time and
    content (a link's own target text)."""
    info = os.lstat(path)
    if os.path.islink(path):
        body = os.readlink(path)
    else:
        with open(path, "rb") as f:
            body = hashlib.sha256(f.read()).hexdigest()
    return info.st_mode, info.st_uid, info.st_ino, info.st_size, info.st_mtime_ns, body


def segment_endings(s):
    """The files of monitoring segments in the order they ended, with the reason."""
    return re.findall(r'recording ended: file "([^"]+)".*reason ([a-z ]+)', log_text(s))


def deletions(s):
    return re.findall(r"^(?:[\d-]+ [\d:.]+ )?info recorder\.monitor: loop recording deleted: (.+)$", log_text(s), re.M)


def start_loop(s, folder):
    s.set_text("Edit1", folder)
    s.set_text("Edit2", "1")
    s.click_control("CheckBox1")
    wait_until(lambda: "loop recording on" in log_text(s), timeout=10, what="loop recording to be on")
    s.click_control("Button9")


def check_no_waiting(s):
    text = log_text(s)
    assert "monitoring waits" not in text and "recording not started" not in text, \
        "monitoring waited:\n" + "\n".join(l for l in text.splitlines() if "wait" in l or "not started" in l)[:3000]


def kept_segments(day_folder, ours):
    return sorted(os.path.join(day_folder, n) for n in listed(day_folder)
                  if os.path.join(day_folder, n) not in ours)


def cut_short_removal(folder):
    """The segment the index still lists but whose name is gone: the removal a kill cut
    short before its index line."""
    with open(os.path.join(folder, ".recorder-segments")) as index:
        lines = index.read().splitlines()
    done = {line.split()[1] for line in lines if line.startswith("D ")}
    listed = [os.path.join(folder, line.split()[-1]) for line in lines
              if line[:2] in ("R ", "S ") and line.split()[1] not in done]
    gone = [p for p in listed if not os.path.exists(p)]
    assert len(gone) == 1, "listed but gone: %s" % gone
    return gone[0]


def first_run(disk, folder, day, untouchable):
    """Loop recording for more than three times the usable space, until the program is killed
    right after its KILL_AT-th removal, before its journal says so (a hook only tests switch
    on). Returns the segments and the one whose removal the kill cut short."""
    os.environ["RECORDER_TEST_KILL_AT_DELETION"] = str(KILL_AT)
    try:
        s = start_session("test_loop_recording_first")
    finally:
        del os.environ["RECORDER_TEST_KILL_AT_DELETION"]
    with s:
        s.open_device()
        choose_uncompressed(s)
        # A single recording where monitoring puts its segments, named like one of them.
        single = os.path.join(folder, day, "000001.avi")
        s.choose_capture_file(single)
        s.key("F1")
        wait_until(lambda: os.path.exists(single), timeout=10, what="the single recording to start")
        time.sleep(1.0)
        s.key("F4")
        wait_until(lambda: 'recording ended: file "%s"' % single in log_text(s), timeout=10,
                   what="the single recording to end")
        check_plays(single)
        untouchable[single] = state(single)

        disk.leave_free(RESERVE + USABLE)
        start_loop(s, folder)
        wait_until(lambda: len(deletions(s)) >= 3, timeout=30, interval=0.2, what="deletions")
        s.screenshot("03_looping")  # the status bar: how far back the kept segments go
        wait_until(lambda: not s.alive(), timeout=60, interval=0.2, what="the kill in a removal")

        check_no_waiting(s)
        ended = segment_endings(s)
        segments = [path for path, _ in ended if path != single]
        reasons = [reason for path, reason in ended if path != single]
        # Every segment ran its full second: none hit the reserve.
        assert all(r == "time limit" for r in reasons), "segment endings: %s" % reasons
        gone = deletions(s)
        print("%d segments, %.0f MB written on %.0f MB usable, %d deleted, %.1f MB free at the kill" % (
            len(segments), len(segments) * BYTES_PER_SECOND / MB, USABLE / MB, len(gone), disk.free() / MB))
        assert len(segments) * BYTES_PER_SECOND >= 3 * USABLE, "only %d segments" % len(segments)
        # Only its own segments, oldest first, each once; the one the kill cut short is the
        # next oldest; the rest is still there, whole.
        assert len(gone) == KILL_AT - 1 and gone == segments[:len(gone)], "deleted %s of %s" % (gone, segments)
        assert all(not os.path.exists(p) for p in gone)
        cut_short = cut_short_removal(folder)
        assert cut_short == segments[len(gone)], "cut short: %s" % cut_short
        for path in segments[len(gone) + 1:]:
            assert check_plays(path) == SEGMENT_FRAMES, path
            check_in_order(path)
        for path, before in untouchable.items():
            assert state(path) == before, "%s changed" % path
        return segments, cut_short


def second_copy_is_refused(s, folder):
    """A second copy started on the folder the first one monitors: status 2, the first one's
    process id named, nothing recorded."""
    home = os.path.join(s.out, "second-copy-home")
    os.makedirs(home, exist_ok=True)
    log_path = os.path.join(s.out, "second-copy.log")
    with Headless([os.path.abspath(os.environ["RECORDER_BIN"]), "--headless", "--monitor", folder, "--length", "1",
                   "--loop"], home, log_path) as second:
        status = second.process.wait(timeout=30)
        text = second.output()
    assert status == 2, "second copy ended with %s: %s" % (status, text)
    assert "（程序 %d）" % s.app.pid in text, text


def after_kill_run(disk, folder, untouchable, journaled, ours_left):
    """The next run: what the killed run left of its own goes, oldest first; a second copy is
    refused meanwhile."""
    with start_session("test_loop_recording_after_kill") as s:
        s.open_device()
        choose_uncompressed(s)
        start_loop(s, folder)
        wait_until(lambda: "segment:" in log_text(s), timeout=30, interval=0.2, what="the first segment")
        second_copy_is_refused(s, folder)
        wait_until(lambda: len(deletions(s)) >= len(ours_left) + 1, timeout=60, interval=0.2,
                   what="deletions after the restart")
        gone = deletions(s)
        assert gone[:len(ours_left)] == ours_left, "deleted first %s, expected %s" % (gone[:len(ours_left)], ours_left)
        s.key("Escape")
        wait_until(lambda: "monitoring stopped" in log_text(s), timeout=10, what="monitoring to stop")
        time.sleep(1.5)
        check_no_waiting(s)
        reasons = [reason for _, reason in segment_endings(s)]
        assert all(r == "time limit" for r in reasons[:-1]), "segment endings: %s" % reasons
        gone = deletions(s)
        assert set(gone) <= set(journaled) | set(ours_left) | set(p for p, _ in segment_endings(s)), "deleted %s" % gone
        for path, before in untouchable.items():
            assert state(path) == before, "%s changed" % path
        assert s.alive()
        # Every segment still there from both runs plays, its frames in order.
        kept = [p for p in journaled + [p for p, _ in segment_endings(s)]
                if os.path.exists(p) and p not in untouchable]
        for path in kept:
            check_plays(path)
            check_in_order(path)
        return len(gone), len(kept)


def test_loop(disk):
    folder = disk.path("door-camera")
    os.makedirs(folder)
    day = time.strftime("%Y-%m-%d")
    day_folder = os.path.join(folder, day)
    os.makedirs(day_folder)
    # What is not the program's: a user's notes, hand-made files with a segment's name, and
    # another user's link to a file outside the folder.
    with open(os.path.join(folder, "notes.txt"), "w") as f:
        f.write("camera moved on Monday\n")
    for path in (os.path.join(folder, "235959.avi"), os.path.join(day_folder, "235959.avi")):
        with open(path, "wb") as f:
            f.write(os.urandom(300000))
    victim = disk.path("victim.txt")
    with open(victim, "w") as f:
        f.write("not the recorder's\n")
    planted = os.path.join(day_folder, "120000-7.avi")
    os.symlink(victim, planted)
    os.lchown(planted, NOBODY, NOBODY)
    untouchable = {p: state(p) for p in (os.path.join(folder, "notes.txt"), os.path.join(folder, "235959.avi"),
                                         os.path.join(day_folder, "235959.avi"), victim, planted)}

    # Killed in a removal; afterwards the user moves the oldest segment away and back, and keeps
    # a copy of it elsewhere.
    journaled, cut_short = first_run(disk, folder, day, untouchable)
    survivors = sorted((p for p in journaled if os.path.exists(p)), key=lambda p: journaled.index(p))
    oldest = survivors[0]
    keep = disk.path("kept-by-user.avi")
    away = disk.path("moved-away.avi")
    shutil.move(oldest, away)
    shutil.move(away, oldest)
    shutil.copyfile(oldest, keep)
    untouchable[keep] = state(keep)
    # And a byte copy of another segment now has the name whose removal the kill cut short.
    shutil.copyfile(survivors[-1], cut_short)
    untouchable[cut_short] = state(cut_short)
    # The user's copies take room of their own: give it back, or even all of the program's
    # segments could not make room for one (and then none is deleted).
    disk.leave_free(disk.free() + sum(os.path.getsize(p) for p in (keep, cut_short)))
    # The segment the kill interrupted was never indexed: it is the program's all the same.
    interrupted = [os.path.join(day_folder, n) for n in sorted(listed(day_folder))
                   if os.path.join(day_folder, n) not in journaled and os.path.join(day_folder, n) not in untouchable]
    assert len(interrupted) <= 1, "left by the kill: %s" % interrupted
    ours_left = survivors + interrupted

    deleted, kept = after_kill_run(disk, folder, untouchable, journaled, ours_left)
    print("after the kill: %d deleted, %d segments kept and playing; the user's copies stayed" % (deleted, kept))
    sigterm_run(folder)


def sigterm_run(folder):
    """Loop recording ended by SIGTERM in the middle of a segment (a service stop): the next
    run deletes that segment in its turn, with the rest of its own."""
    with start_session("test_loop_recording_sigterm") as s:
        s.open_device()
        choose_uncompressed(s)
        start_loop(s, folder)
        wait_until(lambda: len(segment_endings(s)) >= 2, timeout=30, interval=0.2, what="two segments")
        s.app.send_signal(signal.SIGTERM)
        s.app.wait(timeout=30)
        ended = [p for p, _ in segment_endings(s)]
    last = ended[-1]
    assert os.path.exists(last), last
    check_plays(last)
    with start_session("test_loop_recording_after_sigterm") as s:
        s.open_device()
        choose_uncompressed(s)
        start_loop(s, folder)
        wait_until(lambda: last in deletions(s), timeout=90, interval=0.2, what="the SIGTERM run's last segment deleted")
        # In its turn: the SIGTERM run's segments go in the order they were recorded.
        theirs = [p for p in deletions(s) if p in ended]
        assert theirs == ended[:len(theirs)], "deleted %s of %s" % (theirs, ended)
        s.key("Escape")
        wait_until(lambda: "monitoring stopped" in log_text(s), timeout=10, what="monitoring to stop")
        check_no_waiting(s)


def test_all():
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("ended by SIGTERM"))
    try:
        with SmallDisk() as disk:
            test_loop(disk)
    except SkipTest as reason:
        print("SKIP: %s" % reason)
        raise SystemExit(SKIP_CODE)


if __name__ == "__main__":
    main_guard(test_all)
