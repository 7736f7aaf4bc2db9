"""Another user of a shared folder cannot write through the recorder: for 30 seconds an
unprivileged process plants a link to a file it cannot write, or a FIFO, at every name
monitoring may take next (one-second segments). No file outside the folder changes, nothing
planted is opened, every segment the recorder leaves is its own and plays, and the window
answers throughout. Needs root (to run the other user's process); skipped otherwise."""
import glob
import hashlib
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time

from harness import Session, main_guard, skip, wait_until
from support.sequence_strip import decode_frames

SECONDS = float(os.environ.get("RECORDER_PLANT_SECONDS", "30"))
NOBODY = 65534

# The other user's loop: the names of the next few seconds, each with its first numbered
# variants, taken by a link to the victim or by a FIFO, over and over.
PLANTER = r"""
import os, sys, time
folder, victim, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
end = time.time() + seconds
n = 0
while time.time() < end:
    now = time.time()
    for ahead in range(0, 3):
        stamp = time.strftime("%H%M%S", time.localtime(now + ahead))
        for suffix in ("", "-1", "-2"):
            path = os.path.join(folder, stamp + suffix + ".avi")
            n += 1
            try:
                if n % 2:
                    os.symlink(victim, path)
                else:
                    os.mkfifo(path)
            except OSError:
                pass
    time.sleep(0.02)
"""


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def test():
    if os.geteuid() != 0:
        skip("needs root to run the planting process as another user")
    if not shutil.which("setpriv"):
        skip("setpriv (util-linux) is missing")
    base = tempfile.mkdtemp(prefix="recorder-planted-")
    os.chmod(base, 0o755)
    shared = os.path.join(base, "shared")
    os.mkdir(shared)
    os.chmod(shared, 0o1777)
    victim = os.path.join(base, "victim.avi")
    with open(victim, "wb") as f:
        f.write(b"a file the other user cannot write" * 100)
    os.chmod(victim, 0o644)
    before = digest(victim)
    try:
        with Session("test_planted_links") as s:
            s.start()
            s.open_device()
            s.set_text("Edit1", shared)
            s.set_text("Edit2", "1")
            planter = subprocess.Popen(
                ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups",
                 sys.executable, "-c", PLANTER, shared, victim, str(SECONDS)])
            s.click_control("Button9")
            started = time.monotonic()
            # The window answers throughout: its live picture keeps changing.
            last = None
            while time.monotonic() - started < SECONDS:
                time.sleep(2.0)
                assert s.alive(), "the program ended"
                s.screenshot("planting")
                picture = s.control_region("Panel1")
                assert picture != last, "the window stopped answering"
                last = picture
            planter.wait(timeout=30)
            s.key("Escape")
            time.sleep(2.0)
            assert s.alive()

        assert digest(victim) == before, "the victim file was written through a link"
        ours, planted = [], 0
        for path in glob.glob(os.path.join(shared, "*")):
            info = os.lstat(path)
            if info.st_uid == NOBODY:
                planted += 1
                continue
            assert stat.S_ISREG(info.st_mode), "%s is not a regular file" % path
            ours.append(path)
        assert len(ours) >= SECONDS / 3, "too few segments: %d" % len(ours)
        for path in ours:
            numbers = decode_frames(path)
            assert numbers and None not in numbers, "%s does not play whole" % path
        print("segments of ours: %d, planted entries left alone: %d" % (len(ours), planted))
    finally:
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    main_guard(test)
